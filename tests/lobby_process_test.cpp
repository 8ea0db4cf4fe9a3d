// Talvane as a process: its fatal box when the server cannot be reached, and
// two Talvane against the real Quenrow. The programs are driven through the
// test hooks TALVANE_AUTO_LOGIN (presses OK in the login dialog),
// TALVANE_ROWS_FILE (the list's rows after every refresh) and BOX_LOG_FILE
// (boxes recorded instead of shown); SIGTERM closes the list window as its
// close box would.

#include "lobby_listener.h"
#include "lobby_support.h"
#include "own_address.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <sys/socket.h>

namespace {

constexpr int PROCESS_WAIT_MS = 60000;

QStringList FileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts);
}

bool LobbyPortAnswers()
{
    Socket s = Socket::CreateTcp();
    return s.Connect(LoopbackAddress(LOBBY_PORT), std::chrono::seconds(1));
}

// One program started by this test; ended by PID (through QProcess) if still running.
class Program {
public:
    Program(const QString& path, const QString& dir, const QStringList& env)
    {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert("QT_QPA_PLATFORM", "offscreen");
        for (const QString& kv : env)
            e.insert(kv.section('=', 0, 0), kv.section('=', 1));
        m_process.setProcessEnvironment(e);
        m_process.setWorkingDirectory(dir);
        m_process.setProcessChannelMode(QProcess::ForwardedChannels);
        m_process.start(path, {});
    }
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(PROCESS_WAIT_MS);
        }
    }
    QProcess& operator*() { return m_process; }
    QProcess* operator->() { return &m_process; }
    bool Started() { return m_process.waitForStarted(PROCESS_WAIT_MS); }
    // SIGTERM, then the exit code (-2 when it did not end normally in time).
    int Terminate()
    {
        m_process.terminate();
        return Finish();
    }
    int Finish()
    {
        if (!m_process.waitForFinished(PROCESS_WAIT_MS) || m_process.exitStatus() != QProcess::NormalExit)
            return -2;
        return m_process.exitCode();
    }

private:
    QProcess m_process;
};

class TalvaneProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!IsLoopbackText(OwnAddressText()))
            GTEST_SKIP() << "this machine's address " << OwnAddressText()
                         << " is not loopback; the test talks only to 127.0.0.0/8";
        ASSERT_TRUE(m_dir.isValid());
    }
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    QString MakeDir(const QString& name) const
    {
        QDir(m_dir.path()).mkpath(name);
        return Path(name);
    }

    QTemporaryDir m_dir;
};

TEST_F(TalvaneProcess, ServerThatCannotBeReachedEndsTheProgramWithItsBox)
{
    struct Case {
        const char* name;
        std::optional<FakeLobbyServer::Reply> server; // none: nothing listens
    };
    const Case cases[] = {
        {"no server", std::nullopt},
        {"reply of two bytes", FakeLobbyServer::Reply::TwoBytes},
        {"no reply", FakeLobbyServer::Reply::Nothing},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<FakeLobbyServer> server;
        if (c.server) {
            server = std::make_unique<FakeLobbyServer>(*c.server);
            ASSERT_TRUE(server->Listening());
        } else {
            ASSERT_TRUE(WaitUntil([] { return !LobbyPortAnswers(); }, std::chrono::seconds(30)))
                << "something else serves port 8300";
        }
        const QString boxes = Path(QString("boxes%1.txt").arg(n++));
        Program talvane(TALVANE_PATH, m_dir.path(), {"TALVANE_AUTO_LOGIN=1", "BOX_LOG_FILE=" + boxes});
        ASSERT_TRUE(talvane.Started());
        EXPECT_EQ(talvane.Finish(), 255);
        const QStringList lines = FileLines(boxes);
        ASSERT_EQ(lines.size(), 1) << lines.join('|').toStdString();
        EXPECT_TRUE(lines[0].startsWith(QStringLiteral("서버연결과 실패\t"))) << lines[0].toStdString();
        if (server) {
            ASSERT_TRUE(server->Settle());
            EXPECT_EQ(server->Codes(), std::vector<std::int32_t>{LOBBY_LOGIN}); // no LOGOUT follows
        }
    }
}

#ifdef QUENROW_PATH

struct Row {
    QString ip;
    int port;
    bool operator==(const Row&) const = default;
};

bool SharePort(Socket& s)
{
    const int on = 1;
    return ::setsockopt(s.Fd(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0 && s.SetReuseAddress();
}

std::optional<std::vector<Row>> ReadRows(const QString& path)
{
    if (!QFile::exists(path))
        return std::nullopt;
    std::vector<Row> rows;
    for (const QString& line : FileLines(path))
        rows.push_back({line.section('\t', 0, 0), line.section('\t', 1).toInt()});
    return rows;
}

// A client of the real server played by the test: it listens first and sends
// LOGIN from its listener's port, then reads the pushed registry as the server
// holds it.
class ObserverClient {
public:
    bool Login()
    {
        m_listen = Socket::CreateTcp();
        Socket server = Socket::CreateTcp();
        if (!SharePort(m_listen) || !m_listen.Bind(LoopbackAddress(0)) || !m_listen.Listen())
            return false;
        m_port = *m_listen.LocalPort();
        if (!SharePort(server) || !server.Bind(LoopbackAddress(static_cast<std::uint16_t>(m_port)))
            || !server.Connect(LoopbackAddress(LOBBY_PORT), std::chrono::seconds(5)))
            return false;
        std::uint8_t reply[4];
        server.SetTimeouts(std::chrono::seconds(5), std::chrono::seconds(5));
        return server.SendAll(EncodeLogin(u"127.0.0.1")) && server.RecvAll(reply, 4) == RecvStatus::Complete
            && GetInt32(reply) == m_port;
    }
    // The next list pushed to this client.
    std::optional<std::vector<UserEntry>> NextList(int waitMs = 15000)
    {
        pollfd p{m_listen.Fd(), POLLIN, 0};
        if (::poll(&p, 1, waitMs) != 1)
            return std::nullopt;
        Socket push = m_listen.Accept();
        const auto message = ReadListenerMessage(push, std::chrono::steady_clock::now() + std::chrono::seconds(5));
        if (!message || message->code != LOBBY_USER_LIST)
            return std::nullopt;
        return message->users;
    }
    bool Logout()
    {
        Socket server = ConnectToLoopback(LOBBY_PORT);
        return server.SendAll(EncodeLogout(u"127.0.0.1", m_port));
    }
    std::int32_t Port() const { return m_port; }

private:
    std::int32_t m_port = 0;
    Socket m_listen;
};

// Quenrow serving the lobby port, its boxes recorded in the file; null when
// the port is held by something else or the server does not come up.
std::unique_ptr<Program> StartQuenrow(const QString& dir, const QString& boxes)
{
    if (!WaitUntil([] { return !LobbyPortAnswers(); }, std::chrono::seconds(30))) {
        ADD_FAILURE() << "something else serves port 8300";
        return nullptr;
    }
    auto quenrow = std::make_unique<Program>(QUENROW_PATH, dir, QStringList{"BOX_LOG_FILE=" + boxes});
    if (!quenrow->Started() || !WaitUntil(LobbyPortAnswers, std::chrono::seconds(30)))
        return nullptr;
    return quenrow;
}

TEST_F(TalvaneProcess, TwoClientsListEachOtherUntilOneLogsOut)
{
    const QString serverBoxes = Path("server-boxes.txt");
    const auto quenrow = StartQuenrow(MakeDir("server"), serverBoxes);
    ASSERT_TRUE(quenrow);

    const QString rowsA = Path("rows-a.txt"), rowsB = Path("rows-b.txt");
    const QString clientBoxes = Path("client-boxes.txt");
    Program a(TALVANE_PATH, MakeDir("a"),
              {"TALVANE_AUTO_LOGIN=1", "TALVANE_ROWS_FILE=" + rowsA, "BOX_LOG_FILE=" + clientBoxes});
    ASSERT_TRUE(a.Started());
    // A's first list holds only itself: it is registered and listening.
    ASSERT_TRUE(WaitUntil([&] { return ReadRows(rowsA) == std::vector<Row>{}; }, std::chrono::seconds(30)));
    Program b(TALVANE_PATH, MakeDir("b"),
              {"TALVANE_AUTO_LOGIN=1", "TALVANE_ROWS_FILE=" + rowsB, "BOX_LOG_FILE=" + clientBoxes});
    ASSERT_TRUE(b.Started());

    auto oneRow = [](const QString& path) {
        const auto rows = ReadRows(path);
        return rows && rows->size() == 1;
    };
    ASSERT_TRUE(WaitUntil([&] { return oneRow(rowsA) && oneRow(rowsB); }, std::chrono::seconds(30)));
    const Row portOfB = ReadRows(rowsA)->front(), portOfA = ReadRows(rowsB)->front();
    const QString own = QString::fromStdString(OwnAddressText());
    EXPECT_EQ(portOfB.ip, own);
    EXPECT_EQ(portOfA.ip, own);
    EXPECT_NE(portOfA.port, portOfB.port);

    // A leaves: it logs out, and B's list loses it.
    EXPECT_EQ(a.Terminate(), 0);
    EXPECT_TRUE(WaitUntil([&] { return ReadRows(rowsB) == std::vector<Row>{}; }, std::chrono::seconds(30)));

    // The server's registry, as it pushes it to a newcomer: B and the newcomer, no A.
    ObserverClient observer;
    ASSERT_TRUE(observer.Login());
    const auto registry = observer.NextList();
    ASSERT_TRUE(registry);
    std::vector<std::int32_t> ports;
    for (const UserEntry& u : *registry)
        ports.push_back(u.port);
    EXPECT_EQ(ports, (std::vector<std::int32_t>{portOfB.port, observer.Port()}));
    EXPECT_TRUE(WaitUntil([&] { return ReadRows(rowsB) == std::vector<Row>{{own, observer.Port()}}; },
                          std::chrono::seconds(30)));
    ASSERT_TRUE(observer.Logout());
    // The push that follows reaches B before B is told to end.
    EXPECT_TRUE(WaitUntil([&] { return ReadRows(rowsB) == std::vector<Row>{}; }, std::chrono::seconds(30)));

    EXPECT_EQ(b.Terminate(), 0);
    quenrow->Terminate();
    // Every push reached a listener: no client was ever unreachable or a ghost.
    EXPECT_EQ(FileLines(serverBoxes), QStringList{});
    EXPECT_EQ(FileLines(clientBoxes), QStringList{});
}


// Bytes that a broken or hostile peer might send; each goes on a connection of its own.
struct BadInput {
    const char* what;
    Bytes bytes;
};

Bytes RandomBytes(std::size_t n, std::uint32_t seed, std::int32_t code)
{
    Bytes b = Int32Bytes(code); // a code that asks for nothing: random text must not register anybody
    std::uint32_t x = seed;
    while (b.size() < n) {
        x = x * 1664525u + 1013904223u;
        b.push_back(static_cast<std::uint8_t>(x >> 24));
    }
    return b;
}

Bytes Prefix(const Bytes& bytes, std::size_t n)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<long>(n));
}

// Sends each input on its own connection and closes it.
void SendEach(std::uint16_t port, const std::vector<BadInput>& inputs)
{
    for (const BadInput& in : inputs) {
        Socket s = ConnectToLoopback(port);
        EXPECT_TRUE(s.SendAll(in.bytes)) << in.what;
    }
}

// 200 connections at once, each closed without a byte.
void Flood(std::uint16_t port)
{
    std::vector<Socket> flood;
    for (int i = 0; i < 200; ++i) {
        Socket s = Socket::CreateTcp();
        if (s.Connect(LoopbackAddress(port), std::chrono::seconds(2)))
            flood.push_back(std::move(s));
    }
    EXPECT_EQ(flood.size(), 200u);
}

TEST_F(TalvaneProcess, BadInputOnTheLobbyPortAndOnAListenerChangesNothing)
{
    const QString serverBoxes = Path("server-boxes.txt");
    const auto quenrow = StartQuenrow(MakeDir("server"), serverBoxes);
    ASSERT_TRUE(quenrow);
    const QString rows = Path("rows.txt"), clientBoxes = Path("client-boxes.txt");
    Program a(TALVANE_PATH, MakeDir("a"),
              {"TALVANE_AUTO_LOGIN=1", "TALVANE_ROWS_FILE=" + rows, "BOX_LOG_FILE=" + clientBoxes});
    ASSERT_TRUE(a.Started());
    ASSERT_TRUE(WaitUntil([&] { return ReadRows(rows) == std::vector<Row>{}; }, std::chrono::seconds(30)));
    ObserverClient observer;
    ASSERT_TRUE(observer.Login());
    const auto before = observer.NextList();
    ASSERT_TRUE(before && before->size() == 2u);
    const auto portOfA = static_cast<std::uint16_t>(before->front().port);
    const QString own = QString::fromStdString(OwnAddressText());
    ASSERT_TRUE(WaitUntil([&] { return ReadRows(rows) == std::vector<Row>{{own, observer.Port()}}; },
                          std::chrono::seconds(30)));

    // Each stalls after two bytes and stays open while the rest goes on.
    Socket stalledAtServer = ConnectToLoopback(LOBBY_PORT);
    ASSERT_TRUE(stalledAtServer.SendAll(Bytes{1, 0}));
    Socket stalledAtClient = ConnectToLoopback(portOfA);
    ASSERT_TRUE(stalledAtClient.SendAll(Bytes{2, 0}));

    const Bytes login = EncodeLogin(u"127.0.0.1");
    SendEach(LOBBY_PORT, {
        {"LOGIN cut short", Prefix(login, 10)},
        {"LOGOUT cut before its port", Prefix(EncodeLogout(u"127.0.0.1", portOfA), 38)},
        {"LOGOUT whose address has no terminator", Concat({Int32Bytes(LOBBY_LOGOUT), Bytes(34, '7'),
                                                          Int32Bytes(portOfA)})},
        {"a code only clients take", Concat({Int32Bytes(LOBBY_USER_LIST), Int32Bytes(0x7FFFFFFF)})},
        {"an unknown code", Int32Bytes(7)},
        {"random bytes", RandomBytes(4096, 1, 0x5A5A5A5A)},
    });
    Flood(LOBBY_PORT);

    const Bytes request = EncodeChatRequest(UserEntry{{}, {}, u"127.0.0.1", 1768});
    SendEach(portOfA, {
        {"a list that ends after its header", Concat({Int32Bytes(LOBBY_USER_LIST), Int32Bytes(1)})},
        {"a list of 2^31 - 1 users", Concat({Int32Bytes(LOBBY_USER_LIST), Int32Bytes(0x7FFFFFFF)})},
        {"a list whose texts have no terminator", Concat({Int32Bytes(LOBBY_USER_LIST), Int32Bytes(2),
                                                         Bytes(ENTRY_BLOCK_BYTES, '1')})},
        {"a chat request cut short", Prefix(request, 200)},
        {"codes only the server takes", Int32Bytes(LOBBY_LOGIN)},
        {"random bytes", RandomBytes(4096, 2, 0x5A5A5A5A)},
    });
    Flood(portOfA);

    // Both still serve well-formed peers, and nobody was lost or added.
    Socket unknownCode = ConnectToLoopback(LOBBY_PORT);
    ASSERT_TRUE(unknownCode.SendAll(Int32Bytes(7)));
    unknownCode.Close();
    // Every list pushed since (the complete requests above push too) holds
    // exactly the two registered users: the registry never changed.
    std::vector<std::vector<UserEntry>> lists;
    while (auto list = observer.NextList(lists.empty() ? 15000 : 3000))
        lists.push_back(std::move(*list));
    ASSERT_FALSE(lists.empty());
    for (const auto& list : lists)
        EXPECT_EQ(list, *before);
    EXPECT_TRUE(WaitUntil([&] { return ReadRows(rows) == std::vector<Row>{{own, observer.Port()}}; },
                          std::chrono::seconds(30)));
    EXPECT_EQ((**quenrow).state(), QProcess::Running);
    EXPECT_EQ(a->state(), QProcess::Running);

    stalledAtServer.Close();
    stalledAtClient.Close();
    ASSERT_TRUE(observer.Logout());
    // The push that follows reaches A before A is told to end.
    EXPECT_TRUE(WaitUntil([&] { return ReadRows(rows) == std::vector<Row>{}; }, std::chrono::seconds(30)));
    EXPECT_EQ(a.Terminate(), 0);
    quenrow->Terminate();
    EXPECT_EQ(FileLines(serverBoxes), QStringList{});
    EXPECT_EQ(FileLines(clientBoxes), QStringList{});
}

#else

TEST_F(TalvaneProcess, TwoClientsListEachOtherUntilOneLogsOut)
{
    GTEST_SKIP() << "Quenrow is not part of this build";
}

#endif

} // namespace
