// A real Talvane, as a process, invited to chats by a peer that the test plays:
// bad records on the chat connection and bad input on the file port. The
// program is registered with the real Quenrow; its talk panels' lines come
// from TALVANE_TALK_FILE and its boxes from BOX_LOG_FILE.

#include "chat_support.h"
#include "file_protocol.h"
#include "lobby_support.h"
#include "process_support.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <poll.h>
#include <set>
#include <thread>

namespace {

#ifdef QUENROW_PATH

// The inviting side of chats with the client: a chat port of its own, and a
// CHAT_REQUEST naming the base port 255 below it.
class FakeInviter {
public:
    FakeInviter() : m_listen(ListenOnLoopback()) {}

    struct Chat {
        FakePeer peer;
        ChatRecord hello; // the client's ip text and own port
    };

    // ipField: the request's address field as sent (128 bytes); by default
    // the client's own address, as a real inviter sends it.
    std::optional<Chat> Invite(std::uint16_t clientPort, const Bytes& ipField = {})
    {
        const std::int32_t base = *m_listen.LocalPort() - CHAT_PORT_OFFSET;
        Socket lobby = ConnectToLoopback(clientPort);
        const Bytes request = ipField.empty()
            ? EncodeChatRequest(UserEntry{{}, {}, u"127.0.0.1", base})
            : Concat({Int32Bytes(LOBBY_CHAT_REQUEST), ipField, Int32Bytes(base), Bytes(256, 0)});
        if (!lobby.SendAll(request))
            return std::nullopt;
        pollfd p{m_listen.Fd(), POLLIN, 0};
        if (::poll(&p, 1, 30000) != 1)
            return std::nullopt;
        Chat chat{FakePeer(m_listen.Accept()), {}};
        const auto hello = chat.peer.Next();
        if (!hello)
            return std::nullopt;
        chat.hello = *hello;
        return chat;
    }

private:
    Socket m_listen;
};

Bytes RecordBytes(std::u16string_view text, std::uint16_t code)
{
    const ChatRecordBytes record = EncodeChatRecord(text, code);
    return Bytes(record.begin(), record.end());
}

Bytes FileNameBytes(std::u16string_view name)
{
    const FileNameField field = *EncodeFileName(name);
    return Bytes(field.begin(), field.end());
}

Bytes SizeBytes(std::int32_t size)
{
    const FileSizeField field = EncodeFileSize(size);
    return Bytes(field.begin(), field.end());
}

Bytes Data(std::size_t n, std::uint32_t seed)
{
    Bytes random = RandomBytes(n + 4, seed, 0);
    return Bytes(random.begin() + 4, random.end());
}

// True once the client has closed the connection; what it sent is read and dropped.
bool EndedByClient(Socket& s)
{
    std::uint8_t buffer[256];
    for (;;) {
        const ssize_t n = ::recv(s.Fd(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n > 0)
            continue;
        return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
    }
}

QByteArray ToQByteArray(const Bytes& bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

class ChatProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QDir root(m_dir.path());
        root.mkpath("server");
        root.mkpath("a");
        const QDir skins(qEnvironmentVariable("SOURCE_DIR") + "/client/resources/skins");
        for (const QString& png : skins.entryList({"*.png"}))
            QFile::copy(skins.filePath(png), Path("a/" + png));

        m_quenrow = StartQuenrow(Path("server"), Path("server-boxes.txt"));
        ASSERT_TRUE(m_quenrow);
        ASSERT_TRUE(StartClient());
        ASSERT_TRUE(m_observer.Login());
        const auto registry = m_observer.NextList();
        ASSERT_TRUE(registry && registry->size() == 2u);
        m_registry = *registry;
        m_clientPort = static_cast<std::uint16_t>(registry->front().port);
    }

    // The client in folder "a", logged in: true once it shows its list.
    bool StartClient()
    {
        m_client = std::make_unique<Program>(
            TALVANE_PATH, Path("a"),
            QStringList{"TALVANE_AUTO_LOGIN=1", "TALVANE_ROWS_FILE=" + Path("rows.txt"),
                        "TALVANE_TALK_FILE=" + Path("talk.txt"), "BOX_LOG_FILE=" + Path("client-boxes.txt"),
                        "XDG_CONFIG_HOME=" + Path("config"), "XDG_DATA_HOME=" + Path("data")});
        return m_client->Started()
            && WaitUntil([&] { return ReadRows(Path("rows.txt")).has_value(); }, std::chrono::seconds(30));
    }

    // The client is still up and registered, and logs out when told to end.
    void ExpectClientServesAndEnds()
    {
        EXPECT_EQ((*m_client)->state(), QProcess::Running);
        ObserverClient newcomer;
        ASSERT_TRUE(newcomer.Login());
        const auto registry = newcomer.NextList();
        std::vector<UserEntry> expected = m_registry;
        expected.push_back(UserEntry{{}, {}, u"127.0.0.1", newcomer.Port()});
        EXPECT_EQ(registry, expected);
        ASSERT_TRUE(newcomer.Logout());
        ASSERT_TRUE(m_observer.Logout());
        EXPECT_TRUE(WaitUntil([&] { return ReadRows(Path("rows.txt")) == std::vector<Row>{}; },
                              std::chrono::seconds(30)));
        EXPECT_EQ(m_client->Terminate(), 0);
        m_quenrow->Terminate();
        EXPECT_EQ(FileLines(Path("server-boxes.txt")), QStringList{});
    }

    QString Path(const QString& name) const { return m_dir.filePath(name); }
    // The line itself, or a conversation line ("who HH:MM text") of that text.
    bool TalkShows(const QString& line) const
    {
        const QStringList lines = FileLines(Path("talk.txt"));
        return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l == line || TextOf(l) == line; });
    }
    bool WaitForTalk(const QString& line) const
    {
        return WaitUntil([&] { return TalkShows(line); }, std::chrono::seconds(30));
    }
    QByteArray ReceivedFile(const QString& name) const
    {
        QFile file(Path("a/" + name));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // Offers a file on the chat and waits for the acceptance: then the
    // client's file port listens.
    std::optional<sockaddr_in> OfferFile(FakeInviter::Chat& chat) const
    {
        if (!chat.peer.Send({}, CHAT_FILE_OFFER))
            return std::nullopt;
        for (;;) {
            const auto record = chat.peer.Next();
            if (!record)
                return std::nullopt;
            if (record->code == CHAT_FILE_ACCEPT)
                break;
        }
        const std::string ip = NarrowAddress(chat.hello.text);
        if (!IsLoopbackText(ip)) {
            ADD_FAILURE() << "the client named " << ip << ", not a loopback address";
            return std::nullopt;
        }
        return MakeAddress(chat.hello.text, FilePort(chat.hello.code));
    }

    // The file connection of a new offer; invalid when any step fails.
    Socket OpenFileConnection(FakeInviter::Chat& chat) const
    {
        const auto address = OfferFile(chat);
        Socket s = Socket::CreateTcp();
        if (!address || !s.Connect(*address, std::chrono::seconds(5)))
            return Socket();
        return s;
    }

    // One whole transfer as a sender: the name, then the data beyond what the
    // client says it has. Returns the client's existingSize.
    static std::optional<std::int32_t> SendFileOn(Socket& s, std::u16string_view name, const Bytes& data)
    {
        s.SetTimeouts(std::chrono::seconds(30), std::chrono::seconds(30));
        FileSizeField existing{};
        if (!s.Valid() || !s.SendAll(FileNameBytes(name))
            || s.RecvAll(existing.data(), existing.size()) != RecvStatus::Complete)
            return std::nullopt;
        const std::int32_t have = DecodeFileSize(existing);
        if (have < 0 || static_cast<std::size_t>(have) > data.size())
            return std::nullopt;
        const auto remaining = static_cast<std::int32_t>(data.size()) - have;
        if (remaining > 0 && !s.SendAll(Concat({SizeBytes(remaining), Bytes(data.begin() + have, data.end())})))
            return std::nullopt;
        // The client is ready for the next offer once it has closed its end.
        ::shutdown(s.Fd(), SHUT_WR);
        if (!WaitUntil([&] { return EndedByClient(s); }, std::chrono::seconds(30)))
            return std::nullopt;
        return have;
    }
    std::optional<std::int32_t> SendFile(FakeInviter::Chat& chat, std::u16string_view name, const Bytes& data)
    {
        Socket s = OpenFileConnection(chat);
        return SendFileOn(s, name, data);
    }

    QTemporaryDir m_dir;
    std::unique_ptr<Program> m_quenrow;
    std::unique_ptr<Program> m_client;
    ObserverClient m_observer;
    std::vector<UserEntry> m_registry;
    std::uint16_t m_clientPort = 0;
    FakeInviter m_inviter;
};

TEST_F(ChatProcess, BadRecordsEndOrPassThroughOneChatAndLeaveTheOthersServed)
{
    // A chat that stalls after two bytes stays open through everything else.
    auto stalled = m_inviter.Invite(m_clientPort);
    ASSERT_TRUE(stalled);
    ASSERT_TRUE(stalled->peer.Connection().SendAll(Bytes{'h', 0}));

    Bytes unterminated(CHAT_TEXT_BYTES, 'A');
    for (std::size_t i = 1; i < unterminated.size(); i += 2)
        unterminated[i] = 0;
    Bytes random = RandomBytes(4 * CHAT_RECORD_BYTES, 3, 0);
    // Quit and the file codes would end the chat or start a transfer: not what this input is about.
    for (std::size_t at = CHAT_TEXT_BYTES; at < random.size(); at += CHAT_RECORD_BYTES)
        random[at + 1] = 0x7F;

    struct Case {
        const char* what;
        Bytes bytes;
        QStringList shown; // lines the panel gets, then the chat goes on
    };
    const Case cases[] = {
        {"a record cut short", Prefix(RecordBytes(u"잘린 기록", 0), 500), {}},
        {"codes no skin has", Concat({RecordBytes(u"코드 7777", 7777), RecordBytes(u"코드 65535", 0xFFFF),
                                      RecordBytes(u"코드 243", 243)}),
         {"코드 7777", "코드 65535", "코드 243"}},
        {"a text with no terminator", Concat({unterminated, Bytes{0, 0}}),
         {QString(CHAT_TEXT_BYTES / 2, 'A')}}, // the whole field; the code is not text
        {"random bytes", random, {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto chat = m_inviter.Invite(m_clientPort);
        ASSERT_TRUE(chat);
        ASSERT_TRUE(chat->peer.Connection().SendAll(c.bytes));
        if (c.shown.isEmpty())
            continue; // the chat ends with the connection
        const QString marker = QString("기록 %1 다음").arg(++n);
        ASSERT_TRUE(chat->peer.Send(marker.toStdU16String(), 0));
        EXPECT_TRUE(WaitForTalk(marker));
        for (const QString& line : c.shown)
            EXPECT_TRUE(TalkShows(line)) << line.toStdString();
    }

    // A well-formed peer is served as ever, both ways.
    auto good = m_inviter.Invite(m_clientPort);
    ASSERT_TRUE(good);
    ASSERT_TRUE(good->peer.Send(u"안녕하세요, 잘 지내요?", 0));
    EXPECT_TRUE(WaitForTalk("안녕하세요, 잘 지내요?"));
    const Bytes data = Data(20000, 9);
    ASSERT_EQ(SendFile(*good, u"after.bin", data), 0);
    EXPECT_TRUE(WaitUntil([&] { return ReceivedFile("after.bin") == ToQByteArray(data); },
                          std::chrono::seconds(30)));

    stalled->peer.Connection().Close();
    EXPECT_EQ(FileLines(Path("client-boxes.txt")), QStringList{});
    ExpectClientServesAndEnds();
}

// The inviter is where the invitation came from: whatever the request's
// address text says, the client dials the source of that connection.
TEST_F(ChatProcess, InvitationIsAnsweredAtItsSourceWhateverItsAddressText)
{
    struct Case {
        const char* what;
        Bytes ipField;
    };
    const Case cases[] = {
        {"another machine's address", TextField(u"10.99.0.1", 128)},
        {"garbage", TextField(u"\u00ff\u0001 no address", 128)},
        {"no terminator", Bytes(128, '7')},
        {"empty", Bytes(128, 0)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto chat = m_inviter.Invite(m_clientPort, c.ipField);
        ASSERT_TRUE(chat) << "the client did not reach the inviter";
        const QString marker = QString("주소 %1").arg(++n);
        ASSERT_TRUE(chat->peer.Send(marker.toStdU16String(), 0));
        EXPECT_TRUE(WaitForTalk(marker));
        ASSERT_TRUE(chat->peer.Send({}, CHAT_QUIT));
    }
    const QStringList talk = FileLines(Path("talk.txt"));
    EXPECT_EQ(talk.filter(QRegularExpression("^접속한쪽 IP : 127\\.0\\.0\\.1, Port : ")).size(), n)
        << talk.join('|').toStdString();
    EXPECT_EQ(FileLines(Path("client-boxes.txt")), QStringList{});
    ExpectClientServesAndEnds();
}

TEST_F(ChatProcess, ALogoutThatFailsAtExitKeepsEveryHistoryLineAndEndsWithItsCode)
{
    auto chat = m_inviter.Invite(m_clientPort);
    ASSERT_TRUE(chat) << "the client did not reach the inviter";
    QStringList lines;
    for (int i = 0; i < 200; ++i) {
        lines << QString("기록 %1").arg(i);
        ASSERT_TRUE(chat->peer.Send(lines.back().toStdU16String(), 0));
    }
    ASSERT_TRUE(WaitForTalk(lines.back()));
    ASSERT_TRUE(m_observer.Logout());
    // The server is gone when the client is told to end.
    m_quenrow->Terminate();
    EXPECT_EQ(m_client->Terminate(), 255);
    const QStringList boxes = FileLines(Path("client-boxes.txt"));
    ASSERT_EQ(boxes.size(), 1) << boxes.join('|').toStdString();
    EXPECT_TRUE(boxes[0].startsWith(QStringLiteral("서버연결과 실패\t서버 127.0.0.1:8300에 연결하지 못했습니다: ")));

    QString history;
    QDirIterator it(Path("data"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile file(it.next());
        if (file.open(QIODevice::ReadOnly))
            history += QString::fromUtf8(file.readAll());
    }
    for (const QString& line : lines)
        EXPECT_TRUE(history.contains(line + QLatin1Char('\n'))) << line.toStdString();
}

TEST_F(ChatProcess, BadInputOnTheFilePortLosesNoReceivedBytes)
{
    auto chat = m_inviter.Invite(m_clientPort);
    ASSERT_TRUE(chat);

    // A sender that stalls after two bytes: the chat still works meanwhile,
    // and the transfer ends with the "recv()" box after its time limit.
    {
        Socket stalled = OpenFileConnection(*chat);
        ASSERT_TRUE(stalled.Valid());
        ASSERT_TRUE(stalled.SendAll(Bytes{'s', 0}));
        ASSERT_TRUE(chat->peer.Send(u"멈춘 전송 중에도", 0));
        EXPECT_TRUE(WaitForTalk("멈춘 전송 중에도"));
        const QString timedOut = "recv()\t" + QString::fromStdString(SocketErrorText(ETIMEDOUT));
        EXPECT_TRUE(WaitUntil([&] { return FileLines(Path("client-boxes.txt")) == QStringList{timedOut}; },
                              std::chrono::seconds(45)));
    }

    struct Case {
        const char* what;
        Bytes bytes; // the whole connection; the client's answers are not read
    };
    const Case cases[] = {
        {"a name cut short", Prefix(FileNameBytes(u"cut.bin"), 100)},
        {"a name with no terminator", Concat({Bytes(FILE_NAME_BYTES, 'x'), SizeBytes(4), Bytes{1, 2, 3, 4}})},
        {"a negative size", Concat({FileNameBytes(u"negative.bin"), SizeBytes(-5), Bytes(64, 7)})},
        {"random bytes", RandomBytes(4096, 4, 0x41004100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Socket s = OpenFileConnection(*chat);
        ASSERT_TRUE(s.Valid());
        ASSERT_TRUE(s.SendAll(c.bytes));
        ::shutdown(s.Fd(), SHUT_WR);
        // The transfer is over once the client closes its end.
        EXPECT_TRUE(WaitUntil([&] { return EndedByClient(s); }, std::chrono::seconds(30)));
    }
    {
        // The first of 200 connections is taken as the sender's and served;
        // the port closes behind it and the rest are refused.
        SCOPED_TRACE("a flood of 200 connections");
        const auto address = OfferFile(*chat);
        ASSERT_TRUE(address);
        std::vector<Socket> flood = Flood(ntohs(address->sin_port));
        ASSERT_FALSE(flood.empty());
        const Bytes data = Data(70000, 6);
        EXPECT_EQ(SendFileOn(flood.front(), u"flood.bin", data), 0);
        EXPECT_TRUE(WaitUntil([&] { return ReceivedFile("flood.bin") == ToQByteArray(data); },
                              std::chrono::seconds(30)));
    }

    // Names that point elsewhere land in the client's own directory.
    const struct {
        std::u16string sent;
        QString stored;
    } names[] = {
        {u"../escape.bin", "escape.bin"},
        {u"..\\..\\windows.bin", "windows.bin"},
        {u"C:drive.bin", "drive.bin"},
        {u"/tmp/absolute.bin", "absolute.bin"},
    };
    for (const auto& name : names) {
        const Bytes data = Data(3000, static_cast<std::uint32_t>(name.sent.size()));
        ASSERT_EQ(SendFile(*chat, name.sent, data), 0);
        EXPECT_TRUE(WaitUntil([&] { return ReceivedFile(name.stored) == ToQByteArray(data); },
                              std::chrono::seconds(30)))
            << name.stored.toStdString();
        EXPECT_FALSE(QFile::exists(Path(name.stored)));
    }
    for (const QString name : {"..", "."}) {
        Socket s = OpenFileConnection(*chat);
        ASSERT_TRUE(s.SendAll(FileNameBytes(name.toStdU16String())));
        EXPECT_TRUE(WaitUntil([&] { return EndedByClient(s); }, std::chrono::seconds(30))) << name.toStdString();
    }

    // A size of 2^31 - 1 that the sender never fills: what came stays, and
    // the next offer of the same name sends only the rest.
    const Bytes whole = Data(300 * 1024 + 17, 5);
    {
        Socket s = OpenFileConnection(*chat);
        FileSizeField existing{};
        ASSERT_TRUE(s.SendAll(FileNameBytes(u"big.bin")));
        ASSERT_EQ(s.RecvAll(existing.data(), existing.size()), RecvStatus::Complete);
        EXPECT_EQ(DecodeFileSize(existing), 0);
        ASSERT_TRUE(s.SendAll(Concat({SizeBytes(0x7FFFFFFF), Prefix(whole, 100000)})));
        ::shutdown(s.Fd(), SHUT_WR);
        EXPECT_TRUE(WaitUntil([&] { return EndedByClient(s); }, std::chrono::seconds(30)));
    }
    // What came waits with the incomplete files, not under the name.
    EXPECT_EQ(ReceivedFile(".partial/big.bin"), ToQByteArray(Prefix(whole, 100000)));
    EXPECT_FALSE(QFile::exists(Path("a/big.bin")));
    EXPECT_TRUE(WaitForTalk("파일이 전송 실패됨(중간 페킷 누락)"));
    EXPECT_EQ(SendFile(*chat, u"big.bin", whole), 100000);
    EXPECT_TRUE(WaitUntil([&] { return ReceivedFile("big.bin") == ToQByteArray(whole); },
                          std::chrono::seconds(30)));
    EXPECT_TRUE(WaitForTalk("big.bin파일을 모두 다운로드 하였음!"));

    // Nothing beyond what was named reached the directory's parent, and the
    // only box is the stalled sender's.
    QStringList parent = QDir(m_dir.path()).entryList(QDir::Files);
    parent.removeIf([](const QString& name) { return name.endsWith(".txt"); });
    EXPECT_EQ(parent, QStringList{});
    EXPECT_EQ(FileLines(Path("client-boxes.txt")).size(), 1);
    ExpectClientServesAndEnds();
}

// What a plain sender does on a connection of its own thread: the whole
// file, then it waits for the client to close its end. True when the client
// took it all (closed rather than reset).
bool SendWholeFile(const sockaddr_in& address, std::u16string_view name, const Bytes& data)
{
    Socket s = Socket::CreateTcp();
    if (!s.Connect(address, std::chrono::seconds(10)))
        return false;
    s.SetTimeouts(std::chrono::seconds(60), std::chrono::seconds(60));
    FileSizeField existing{};
    if (!s.SendAll(FileNameBytes(name)) || s.RecvAll(existing.data(), existing.size()) != RecvStatus::Complete
        || DecodeFileSize(existing) != 0)
        return false;
    if (!s.SendAll(SizeBytes(static_cast<std::int32_t>(data.size()))))
        return false;
    for (std::size_t at = 0; at < data.size(); at += FILE_BLOCK_SIZE)
        if (!s.SendAll(ByteView(data).subspan(at, std::min(FILE_BLOCK_SIZE, data.size() - at))))
            return false;
    ::shutdown(s.Fd(), SHUT_WR);
    std::uint8_t byte;
    return s.RecvSome(&byte, 1) == 0;
}

TEST_F(ChatProcess, TwentyInvitedChatsEachReceiveAFileAtOnce)
{
    constexpr int CHATS = 20;
    std::vector<FakeInviter::Chat> chats;
    std::set<std::uint16_t> announced;
    for (int i = 0; i < CHATS; ++i) {
        auto chat = m_inviter.Invite(m_clientPort);
        ASSERT_TRUE(chat) << i;
        announced.insert(chat->hello.code);
        chats.push_back(std::move(*chat));
    }
    // Every chat announces a base port of its own.
    EXPECT_EQ(announced.size(), static_cast<std::size_t>(CHATS));

    // Every offer first, so that twenty receivers listen at once.
    std::vector<sockaddr_in> addresses;
    for (FakeInviter::Chat& chat : chats) {
        const auto address = OfferFile(chat);
        ASSERT_TRUE(address);
        addresses.push_back(*address);
    }
    std::vector<Bytes> data;
    for (int i = 0; i < CHATS; ++i)
        data.push_back(Data(200 * 1024 + static_cast<std::size_t>(i), 100 + static_cast<std::uint32_t>(i)));
    std::vector<std::thread> senders;
    std::atomic<int> whole{0};
    for (int i = 0; i < CHATS; ++i)
        senders.emplace_back([&, i] {
            const std::u16string name = u"chat" + QString::number(i).toStdU16String() + u".bin";
            whole += SendWholeFile(addresses[static_cast<std::size_t>(i)], name, data[static_cast<std::size_t>(i)]);
        });
    for (std::thread& t : senders)
        t.join();
    EXPECT_EQ(whole, CHATS);
    for (int i = 0; i < CHATS; ++i) {
        const QString name = QString("chat%1.bin").arg(i);
        EXPECT_EQ(ReceivedFile(name), ToQByteArray(data[static_cast<std::size_t>(i)])) << name.toStdString();
        EXPECT_TRUE(WaitForTalk(name + "파일을 모두 다운로드 하였음!")) << name.toStdString();
    }
    EXPECT_EQ(FileLines(Path("client-boxes.txt")), QStringList{});
    ExpectClientServesAndEnds();
}

TEST_F(ChatProcess, AClientKilledWhileReceivingResumesAfterItStartsAgain)
{
    const Bytes whole = Data(600 * 1024 + 3, 77);
    constexpr std::size_t HALF = 250 * 1024;
    auto chat = m_inviter.Invite(m_clientPort);
    ASSERT_TRUE(chat);
    Socket s = OpenFileConnection(*chat);
    ASSERT_TRUE(s.Valid());
    FileSizeField existing{};
    ASSERT_TRUE(s.SendAll(FileNameBytes(u"killed.bin")));
    ASSERT_EQ(s.RecvAll(existing.data(), existing.size()), RecvStatus::Complete);
    ASSERT_EQ(DecodeFileSize(existing), 0);
    ASSERT_TRUE(s.SendAll(Concat({SizeBytes(static_cast<std::int32_t>(whole.size())), Prefix(whole, HALF)})));
    const QString partial = Path("a/.partial/killed.bin");
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(partial).size() == static_cast<qint64>(HALF); },
                          std::chrono::seconds(30)));
    (*m_client)->kill();
    ASSERT_TRUE((*m_client)->waitForFinished(PROCESS_WAIT_MS));
    s.Close();
    // Nothing of it is taken for a complete file.
    EXPECT_FALSE(QFile::exists(Path("a/killed.bin")));

    // Started again in the same folder, it resumes where the kill left it.
    QFile::remove(Path("rows.txt"));
    ASSERT_TRUE(StartClient());
    std::optional<std::vector<UserEntry>> registry;
    ASSERT_TRUE(WaitUntil([&] {
        registry = m_observer.NextList(1000);
        return registry && registry->size() == 3u;
    }, std::chrono::seconds(30)));
    auto again = m_inviter.Invite(static_cast<std::uint16_t>(registry->back().port));
    ASSERT_TRUE(again);
    Socket rest = OpenFileConnection(*again);
    EXPECT_EQ(SendFileOn(rest, u"killed.bin", whole), static_cast<std::int32_t>(HALF));
    EXPECT_TRUE(WaitUntil([&] { return ReceivedFile("killed.bin") == ToQByteArray(whole); },
                          std::chrono::seconds(30)));
    EXPECT_TRUE(WaitForTalk("killed.bin파일을 모두 다운로드 하였음!"));
    EXPECT_FALSE(QFile::exists(partial));
    EXPECT_EQ(FileLines(Path("client-boxes.txt")), QStringList{});
    ASSERT_TRUE(m_observer.Logout());
    EXPECT_EQ(m_client->Terminate(), 0);
    m_quenrow->Terminate();
}

#else

TEST(ChatProcess, BadInputOnTheChatAndFilePorts)
{
    GTEST_SKIP() << "Quenrow is not part of this build";
}

#endif

} // namespace
