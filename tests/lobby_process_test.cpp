// Talvane as a process: its box when the server cannot be reached or named, and
// two Talvane against the real Quenrow. The programs are driven through the
// test hooks TALVANE_AUTO_LOGIN (presses OK in the login dialog),
// TALVANE_ROWS_FILE (the list's rows after every refresh) and BOX_LOG_FILE
// (boxes recorded instead of shown); SIGTERM closes the list window as its
// close box would.

#include "lobby_support.h"
#include "process_support.h"
#include "test_support.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

namespace {

class TalvaneProcess : public ::testing::Test {
protected:
    void SetUp() override
    {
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

// Whatever goes wrong with the server, the box names what was tried and the
// login dialog comes back: the process goes on until it is told to end.
TEST_F(TalvaneProcess, ServerThatCannotBeReachedShowsItsBoxAndTheLoginDialogComesBack)
{
    // Accepts (the system completes the handshake) and never answers.
    Socket silent = Socket::CreateTcp();
    ASSERT_TRUE(silent.Bind(LoopbackAddress(0)) && silent.Listen());
    const QString silentServer = QStringLiteral("127.0.0.1:%1").arg(*silent.LocalPort());

    struct Case {
        const char* name;
        std::optional<FakeLobbyServer::Reply> server; // none: nothing on 8300
        QStringList arguments;
        QString box; // the start of the one box's line
    };
    const QString unreachable = QStringLiteral("서버연결과 실패\t서버 127.0.0.1:8300에 연결하지 못했습니다: ");
    const Case cases[] = {
        {"no server", std::nullopt, {}, unreachable},
        {"reply of two bytes", FakeLobbyServer::Reply::TwoBytes, {}, unreachable},
        {"no reply", FakeLobbyServer::Reply::Nothing, {}, unreachable},
        {"a server that never answers", std::nullopt, {"--server", silentServer},
         QStringLiteral("서버연결과 실패\t서버 %1에 연결하지 못했습니다: ").arg(silentServer)},
        {"spaces", std::nullopt, {"--server", "127.0.0 .1"}, "Talvane\t서버 주소에 공백이 있습니다: \"127.0.0 .1\""},
        {"port 0", std::nullopt, {"--server", "127.0.0.1:0"}, "Talvane\t포트가 올바르지 않습니다: \"127.0.0.1:0\""},
        {"port 65536", std::nullopt, {"--server=127.0.0.1:65536"}, "Talvane\t포트가 올바르지 않습니다: \"127.0.0.1:65536\""},
        {"port in letters", std::nullopt, {"--server", "127.0.0.1:http"}, "Talvane\t포트가 올바르지 않습니다: \"127.0.0.1:http\""},
        {"IPv6", std::nullopt, {"--server", "[::1]:8300"}, "Talvane\tIPv6 주소는 쓸 수 없습니다: \"[::1]:8300\""},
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
        Program talvane(TALVANE_PATH, m_dir.path(), {"TALVANE_AUTO_LOGIN=1", "BOX_LOG_FILE=" + boxes}, c.arguments);
        ASSERT_TRUE(talvane.Started());
        ASSERT_TRUE(WaitUntil([&] { return !FileLines(boxes).isEmpty(); }, std::chrono::seconds(30)));
        // Back in the login dialog, which nobody presses again.
        QTest::qWait(500);
        EXPECT_EQ(talvane->state(), QProcess::Running);
        EXPECT_EQ(talvane.Terminate(), 0);
        const QStringList lines = FileLines(boxes);
        ASSERT_EQ(lines.size(), 1) << lines.join('|').toStdString();
        EXPECT_TRUE(lines[0].startsWith(c.box)) << lines[0].toStdString();
        if (server) {
            ASSERT_TRUE(server->Settle());
            EXPECT_EQ(server->Codes(), std::vector<std::int32_t>{LOBBY_LOGIN}); // no LOGOUT follows
        }
    }
}

#ifdef QUENROW_PATH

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
    const QString own = QStringLiteral("127.0.0.1"); // where its LOGIN came from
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
    const QString own = QStringLiteral("127.0.0.1"); // where its LOGIN came from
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
    EXPECT_EQ(Flood(LOBBY_PORT).size(), 200u);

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
    EXPECT_EQ(Flood(portOfA).size(), 200u);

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
