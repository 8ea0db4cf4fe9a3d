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
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <gtest/gtest.h>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <unistd.h>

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

// Ports of the users in each list pushed to the observer, until one holds exactly these.
bool ObserverSees(ObserverClient& observer, std::vector<std::int32_t> ports)
{
    std::sort(ports.begin(), ports.end());
    while (const auto list = observer.NextList()) {
        std::vector<std::int32_t> got;
        for (const UserEntry& u : *list)
            got.push_back(u.port);
        std::sort(got.begin(), got.end());
        if (got == ports)
            return true;
    }
    return false;
}

TEST_F(TalvaneProcess, ClientThatDiedWithoutLogoutIsDroppedAtTheNextPushWithoutABox)
{
    const QString serverBoxes = Path("server-boxes.txt");
    const auto quenrow = StartQuenrow(MakeDir("server"), serverBoxes);
    ASSERT_TRUE(quenrow);
    ObserverClient dead, alive;
    ASSERT_TRUE(dead.Login());
    ASSERT_TRUE(dead.NextList());
    dead.StopListening();
    // A client is spared for its first 5 s: it may still be opening its listener.
    WaitUntil([] { return false; }, std::chrono::milliseconds(5500));
    ASSERT_TRUE(alive.Login());
    // The push of this LOGIN is refused by the dead one, which is dropped at
    // once; the next list holds only the living.
    EXPECT_TRUE(ObserverSees(alive, {alive.Port()}));
    ASSERT_TRUE(alive.Logout());
    quenrow->Terminate();
    EXPECT_EQ(FileLines(serverBoxes), QStringList{});
}

TEST_F(TalvaneProcess, RestartedServerListsTheRunningClientsAgainWithoutANewLogin)
{
    const QString serverDir = MakeDir("server");
    const QString serverBoxes = Path("server-boxes.txt");
    auto quenrow = StartQuenrow(serverDir, serverBoxes);
    ASSERT_TRUE(quenrow);
    const QString clientBoxes = Path("client-boxes.txt");
    std::vector<std::unique_ptr<Program>> clients;
    QStringList rows;
    for (int i = 0; i < 3; ++i) {
        rows << Path(QString("rows-%1.txt").arg(i));
        clients.push_back(std::make_unique<Program>(
            TALVANE_PATH, MakeDir(QString("client%1").arg(i)),
            QStringList{"TALVANE_AUTO_LOGIN=1", "TALVANE_ROWS_FILE=" + rows.back(), "BOX_LOG_FILE=" + clientBoxes}));
        ASSERT_TRUE(clients.back()->Started());
        // One at a time: each is registered and listening before the next comes.
        ASSERT_TRUE(WaitUntil([&] { return ReadRows(rows.back()) && ReadRows(rows.back())->size() == std::size_t(i); },
                              std::chrono::seconds(30)));
    }
    auto everyoneListsTheOthers = [&] {
        std::multiset<int> seen;
        for (const QString& r : rows) {
            const auto shown = ReadRows(r);
            if (!shown || shown->size() != 2)
                return false;
            for (const Row& row : *shown)
                seen.insert(row.port);
        }
        return seen.size() == 6 && std::set<int>(seen.begin(), seen.end()).size() == 3;
    };
    ASSERT_TRUE(WaitUntil(everyoneListsTheOthers, std::chrono::seconds(30)));

    // Killed: nobody is told, and the clients run on with their lists.
    (*quenrow)->kill();
    ASSERT_TRUE((*quenrow)->waitForFinished(PROCESS_WAIT_MS));
    for (const QString& r : rows)
        QFile::remove(r);
    QElapsedTimer sinceStart;
    quenrow = StartQuenrow(serverDir, serverBoxes);
    sinceStart.start();
    ASSERT_TRUE(quenrow);
    // The new server's list reaches every client without a LOGIN.
    EXPECT_TRUE(WaitUntil(everyoneListsTheOthers, std::chrono::seconds(30)));
    std::cout << "restart: every client listed again " << sinceStart.elapsed() << " ms after the server answered"
              << std::endl;
    for (auto& c : clients)
        EXPECT_EQ(c->Terminate(), 0);
    quenrow->Terminate();
    EXPECT_EQ(FileLines(serverBoxes), QStringList{});
    EXPECT_EQ(FileLines(clientBoxes), QStringList{});
}

// CPU seconds the process has used so far.
double CpuSeconds(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long ticks = 0;
    // After the name: state is field 3; utime and stime are fields 14 and 15.
    for (int n = 3; n <= 15 && fields >> field; ++n)
        if (n >= 14)
            ticks += std::stol(field);
    return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

TEST_F(TalvaneProcess, ServerOutOfDescriptorsMakesRoomAndAnswersALogin)
{
    const QString serverBoxes = Path("server-boxes.txt");
    const auto quenrow = StartQuenrow(MakeDir("server"), serverBoxes, [] {
        const rlimit few{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &few);
    });
    ASSERT_TRUE(quenrow);
    const qint64 pid = (*quenrow)->processId();
    // 200 connections that never send a byte: far more than it can hold.
    const std::vector<Socket> idle = Flood(LOBBY_PORT);
    ASSERT_EQ(idle.size(), 200u);
    const double cpuBefore = CpuSeconds(pid);
    QElapsedTimer waited;
    waited.start();
    // The client gives up after 5 s; the LOGIN waits behind the whole crowd.
    ObserverClient late;
    EXPECT_TRUE(late.Login()) << "no answer to a LOGIN behind 200 idle connections";
    std::cout << "out of descriptors: LOGIN answered after " << waited.elapsed() << " ms" << std::endl;
    QThread::msleep(2000 - std::min<qint64>(waited.elapsed(), 2000));
    const double share = (CpuSeconds(pid) - cpuBefore) / (static_cast<double>(waited.elapsed()) / 1000);
    std::cout << "out of descriptors: server CPU " << 100 * share << " % over " << waited.elapsed() << " ms"
              << std::endl;
    EXPECT_LT(share, 0.5) << "the server spins while out of descriptors";
    // Its list comes once descriptors are free again.
    EXPECT_TRUE(ObserverSees(late, {late.Port()}));
    EXPECT_EQ((**quenrow).state(), QProcess::Running);
    ASSERT_TRUE(late.Logout());
    quenrow->Terminate();
    EXPECT_EQ(FileLines(serverBoxes), QStringList{});
}

#else

TEST_F(TalvaneProcess, TwoClientsListEachOtherUntilOneLogsOut)
{
    GTEST_SKIP() << "Quenrow is not part of this build";
}

#endif

} // namespace
