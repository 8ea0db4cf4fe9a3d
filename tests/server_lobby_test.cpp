// The real document with real loopback sockets on a port the system picks.
// The push runs on its own thread: every wait here keeps the server's events
// running until what is looked for has happened.

#include "account_protocol.h"
#include "quenrow_doc.h"
#include "quenrow_view.h"
#include "server_fake_client.h"
#include "test_support.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <poll.h>
#include <iostream>
#include <set>
#include <thread>
#include <sys/socket.h>
#include <utility>

namespace {

using Clients = std::vector<std::unique_ptr<FakeClient>>;

// The entries stand in login order, which is the order the registry and the pushed lists are
// compared in.
std::vector<UserEntry> EntriesOf(const Clients& clients)
{
    std::vector<UserEntry> entries;
    for (const auto& c : clients)
        entries.push_back(c->Entry());
    return entries;
}

Bytes Request(std::int32_t code, Bytes tail = {})
{
    Bytes out;
    AppendInt32(out, code);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

// A listener that takes nothing: its queue is full, so a connection to it
// neither completes nor is refused until the listener lets one in.
struct HungListener {
    HungListener()
    {
        listener = Socket::CreateTcp();
        EXPECT_TRUE(listener.Bind(LoopbackAddress(0)));
        // On Linux a backlog of 0 still leaves room for one connection, and the queued socket
        // takes it.
        EXPECT_TRUE(listener.Listen(0));
        port = *listener.LocalPort();
        queued = ConnectToLoopback(port);
    }
    Socket listener;
    Socket queued;
    std::uint16_t port = 0;
};

// Holds a document, a view on its registry and the log lines, all on the test's thread. A test
// acts through sockets or directly on the document, lets WaitUntil run the server, then compares
// the registry, the pushed lists, the log and the message boxes.
class LobbyServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        view.SetRegistry(doc.Registry());
        // Connected before the document opens, so that lines logged while it starts listening are
        // recorded too.
        QObject::connect(&doc, &CQuenrowDoc::Logged, [this](const QString& line) { log << line; });
        ASSERT_TRUE(doc.OnNewDocument());
        port = doc.ListenPort();
        ASSERT_NE(port, 0);
    }

    // Until every push asked for so far is done and its outcome handled.
    void Settle()
    {
        // A failed ASSERT in a helper such as this one leaves only the helper; the test itself
        // goes on with the failure recorded.
        ASSERT_TRUE(WaitUntil([&] { return doc.PushIdle(); }));
        // The condition is never true, so this simply runs events for 20 ms, enough for outcomes
        // already handed over by the push thread to be handled.
        WaitUntil([] { return false; }, std::chrono::milliseconds(20));
    }

    int LogLines(const QString& pattern) const
    {
        // The pattern has to match the whole line after the time and two spaces. It is a regular
        // expression, so callers escape the dots of an address and end with ".*" where the rest
        // may vary.
        const QRegularExpression re("^\\d\\d:\\d\\d:\\d\\d  " + pattern + "$");
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const QString& l) { return re.match(l).hasMatch(); }));
    }

    // Each client gets the push of its own LOGIN and those of the later ones;
    // those are drained here.
    Clients LoginClients(int n)
    {
        Clients clients;
        for (int i = 0; i < n; ++i) {
            clients.push_back(std::make_unique<FakeClient>());
            EXPECT_TRUE(clients.back()->Login(port));
        }
        // Without this wait a push still under way could arrive after the draining and be taken
        // for one that the test itself caused.
        Settle();
        for (auto& c : clients)
            while (c->HasPendingPush()) {
            }
        boxes->Clear();
        return clients;
    }

    void ExpectRegistry(const std::vector<UserEntry>& expected)
    {
        EXPECT_EQ(doc.Users(), expected);
        EXPECT_EQ(doc.UserCount(), static_cast<std::int32_t>(expected.size()));
        // Has to stop here on a mismatch, as the loop below uses the view's rows to index the
        // expected entries.
        ASSERT_EQ(view.rowCount(), static_cast<int>(expected.size()));
        for (int r = 0; r < view.rowCount(); ++r) {
            const UserEntry& e = expected[static_cast<std::size_t>(r)];
            EXPECT_EQ(view.CellText(r, 0), QString::fromStdU16String(e.ip)) << "row " << r;
            EXPECT_EQ(view.CellText(r, 1), QString::number(e.port)) << "row " << r;
            EXPECT_EQ(view.CellText(r, 2), QString::fromStdU16String(e.id)) << "row " << r;
            EXPECT_EQ(view.CellText(r, 3), QString::fromStdU16String(e.nickname)) << "row " << r;
        }
    }

    void ExpectListAt(FakeClient& client, const std::vector<UserEntry>& expected)
    {
        // Takes just the next push and compares it byte for byte, so an older list still waiting
        // makes it fail. Where lists may have piled up, EventuallyHolds is the one to use.
        const auto got = client.ReceivePush();
        ASSERT_TRUE(got) << "no list reached port " << client.Port();
        EXPECT_EQ(*got, EncodeUserList(expected)) << "list at port " << client.Port();
    }

    // Lists pushed to the client until one equals the expected registry.
    bool EventuallyHolds(FakeClient& client, const std::vector<UserEntry>& expected)
    {
        const Bytes wanted = EncodeUserList(expected);
        // Skips older lists, and gives up when a wait ends with no further push. A failing call
        // therefore costs one full wait, and a successful one may leave later lists unread.
        for (auto got = client.ReceivePush(); got; got = client.ReceivePush())
            if (*got == wanted)
                return true;
        return false;
    }

    // Declared before the document, so it is in place before the document is built and is
    // destroyed after it.
    ScopedBoxRecorder boxes;
    CQuenrowDoc doc{0};
    CQuenrowView view;
    QStringList log;
    std::uint16_t port = 0;
};

TEST_F(LobbyServer, LoginRepliesWithSourcePortAndAddsRow)
{
    const std::u16string ips[] = {u"127.0.0.1", u"127.0.0.7", u"127.100.100.100"};
    Clients clients;
    std::vector<UserEntry> expected;
    for (const auto& ip : ips) {
        clients.push_back(std::make_unique<FakeClient>());
        FakeClient& client = *clients.back();
        const auto reply = client.Login(port, ip);
        ASSERT_TRUE(reply);
        // The reply is the port as four bytes, lowest first: port 50000 is 0xC350 and comes as 50
        // C3 00 00.
        const Bytes sourcePort{static_cast<std::uint8_t>(client.Port() & 0xFF),
                               static_cast<std::uint8_t>(client.Port() >> 8), 0, 0};
        EXPECT_EQ(*reply, sourcePort);
        expected.push_back(UserEntry{u"", u"", ip, client.Port()});
        // Checked without a wait: once the reply has been read to its close, the row has to be
        // there already.
        ExpectRegistry(expected);
    }
    // Each newcomer listened before its LOGIN, so every push reached it.
    Settle();
    EXPECT_TRUE(boxes->Boxes().empty());
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
}

TEST_F(LobbyServer, PushReachesEveryClientWithAllEntriesInRegistrationOrder)
{
    Clients clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<FakeClient>());
        ASSERT_TRUE(clients.back()->Login(port));
        const auto registered = EntriesOf(clients);
        ExpectRegistry(registered);
        // Reading one list per client in each round leaves the queues empty, so the next round's
        // first list is the one with the new entry.
        for (auto& c : clients)
            ExpectListAt(*c, registered);
    }
    // A code the server has no action for still causes a push, here with the registry unchanged.
    ASSERT_TRUE(Exchange(port, Request(7)));
    for (auto& c : clients)
        ExpectListAt(*c, EntriesOf(clients));
}

TEST_F(LobbyServer, LogoutRemovesExactlyTheMatchingEntry)
{
    Clients clients = LoginClients(3);
    const auto reply = Exchange(port, EncodeLogout(clients[1]->Ip(), clients[1]->Port()));
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->empty());
    const std::vector<UserEntry> rest = {clients[0]->Entry(), clients[2]->Entry()};
    ExpectRegistry(rest);
    ExpectListAt(*clients[0], rest);
    ExpectListAt(*clients[2], rest);
    // That no push came means something only after all pushes are done; before that it could just
    // be late.
    Settle();
    EXPECT_FALSE(clients[1]->HasPendingPush());
}

TEST_F(LobbyServer, LogoutHonouredOnlyFromTheEntrysOwnAddress)
{
    Clients clients = LoginClients(2);
    const UserEntry target = clients[0]->Entry();
    // From another machine (another loopback address stands in for one).
    Socket foreign = Socket::CreateTcp();
    // Bound to a second loopback address, so the server sees a source other than the one the entry
    // names.
    ASSERT_TRUE(foreign.Bind(MakeAddress(u"127.0.0.2", 0)) && foreign.Connect(LoopbackAddress(port)));
    ASSERT_TRUE(foreign.SendAll(EncodeLogout(target.ip, target.port)));
    ::shutdown(foreign.Fd(), SHUT_WR);
    ASSERT_TRUE(ReadUntilClosed(foreign));
    ExpectRegistry(EntriesOf(clients));
    EXPECT_EQ(LogLines("127\\.0\\.0\\.2 에서 온 127\\.0\\.0\\.1:\\d+ 의 LOGOUT을 무시했습니다: .*"), 1)
        << log.join('\n').toStdString();
    // From its own address the same bytes remove it.
    ASSERT_TRUE(Exchange(port, EncodeLogout(target.ip, target.port)));
    ExpectRegistry({clients[1]->Entry()});
}

TEST_F(LobbyServer, LogoutRemovesTheFirstOfTwoEqualEntries)
{
    Socket listener = ListenOnLoopback();
    listener.SetNonBlocking();
    const auto listenPort = *listener.LocalPort();
    // The two entries share address and port, which is all a LOGOUT names; the differing text
    // shows which of them was removed.
    const UserEntry first{u"", u"first", u"127.0.0.1", listenPort};
    const UserEntry second{u"", u"second", u"127.0.0.1", listenPort};
    doc.AddUser(first);
    doc.AddUser(second);
    ASSERT_TRUE(Exchange(port, EncodeLogout(u"127.0.0.1", listenPort)));
    ExpectRegistry({second});
    Socket pushed;
    ASSERT_TRUE(WaitUntil([&] { return (pushed = listener.Accept()).Valid(); }));
    // Adding the rows directly must not push by itself, or the first connection accepted would
    // carry an earlier list than this one.
    EXPECT_EQ(ReadUntilClosed(pushed), EncodeUserList(std::vector{second}));
}

TEST_F(LobbyServer, RequestsThatMatchNothingLeaveRegistryAndStillPush)
{
    Clients clients = LoginClients(2);
    const std::u16string ip = clients[0]->Ip();
    const std::int32_t p = clients[0]->Port();
    const struct {
        const char* name;
        Bytes request;
    } cases[] = {
        {"logout, other port", EncodeLogout(ip, p + 1)},
        {"logout, trailing space", EncodeLogout(ip + u" ", p)},
        {"logout, other spelling", EncodeLogout(u"127.0.0.01", p)},
        {"code 7", Request(7)},
        {"code 2", Request(LOBBY_USER_LIST, Bytes(40, 0x41))},
        {"code 3", Request(LOBBY_CHAT_REQUEST)},
        {"code -1", Request(-1)},
        {"text", Bytes{'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1', '.', '0', '\r', '\n'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reply = Exchange(port, c.request);
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->empty());
        ExpectRegistry(EntriesOf(clients));
        // Every client's push is taken in each round, so a list left over from one case can't
        // satisfy the next.
        for (auto& client : clients)
            ExpectListAt(*client, EntriesOf(clients));
    }
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(LobbyServer, RequestCutShortChangesNothingAndPushesNothing)
{
    Clients clients = LoginClients(1);
    const Bytes login = EncodeLogin(u"127.0.0.9");
    const Bytes logout = EncodeLogout(clients[0]->Ip(), clients[0]->Port());
    // The cuts fall inside the code, right after it, inside the address, and before or inside the
    // port, so each stage of reading a request meets an early end.
    const struct {
        const char* name;
        Bytes request;
    } cases[] = {
        {"nothing", {}},
        {"half a code", Prefix(login, 2)},
        {"login without its address", Prefix(login, 4)},
        {"login, address cut", Prefix(login, LOGIN_BYTES - 1)},
        {"logout without its port", Prefix(logout, 38)},
        {"logout, port cut", Prefix(logout, LOGOUT_BYTES - 1)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Exchange ends its sending side after these bytes, so the server learns that the rest
        // will not come and need not wait for a deadline.
        const auto reply = Exchange(port, c.request);
        ASSERT_TRUE(reply) << "the server kept the connection open";
        EXPECT_TRUE(reply->empty());
        ExpectRegistry(EntriesOf(clients));
        Settle();
        EXPECT_FALSE(clients[0]->HasPendingPush());
    }
    EXPECT_EQ(doc.PendingConnections(), 0u);
}

TEST_F(LobbyServer, RefusingClientIsDroppedUnlessNewlyRegisteredAndNoBoxIsShown)
{
    // With a grace of zero the clients count as registered long ago at once; with an hour they
    // stay newcomers for the whole test.
    const struct {
        const char* name;
        std::chrono::milliseconds grace;
        int pushesToDrop;
    } cases[] = {
        {"registered long ago: dropped at its first refusal", std::chrono::milliseconds(0), 1},
        {"newly registered: a refusal counts like a time-out", std::chrono::hours(1), FAILED_PUSHES_TO_DROP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run on the same document, so the rows and log lines of the one before are
        // removed first. The counts below are then those of this case alone.
        while (doc.UserCount() > 0)
            doc.RemoveUserAt(0);
        log.clear();
        doc.SetNewcomerGrace(c.grace);
        Clients clients = LoginClients(3);
        const UserEntry gone = clients[1]->Entry();
        clients[1]->StopListening();
        // Sends the failing pushes that must not yet drop the row. With one push to drop the loop
        // does not run; with three it runs twice, and the push after it is the one that drops.
        for (int push = 1; push < c.pushesToDrop; ++push) {
            ASSERT_TRUE(Exchange(port, Request(7)));
            Settle();
            ExpectRegistry(EntriesOf(clients));
        }
        ASSERT_TRUE(Exchange(port, Request(7)));
        const std::vector<UserEntry> rest = {clients[0]->Entry(), clients[2]->Entry()};
        // The request is answered before its pushes have finished, so the removal has to be waited
        // for.
        ASSERT_TRUE(WaitUntil([&] { return doc.Users() == rest; }));
        ExpectRegistry(rest);
        // The others get the list without it, as after its LOGOUT.
        EXPECT_TRUE(EventuallyHolds(*clients[0], rest));
        EXPECT_TRUE(EventuallyHolds(*clients[2], rest));
        const QString address = QString("127\\.0\\.0\\.1:%1").arg(gone.port);
        // Expects one failure line for each refused push, but a single line for the removal that
        // follows them.
        EXPECT_EQ(LogLines("connect\\(\\) " + address + " 에 목록을 보내지 못했습니다: "
                           + QRegularExpression::escape(QString::fromStdString(SocketErrorText(ECONNREFUSED)))),
                  c.pushesToDrop);
        EXPECT_EQ(LogLines(address + " 사용자를 목록에서 뺐습니다: .*"), 1) << log.join('\n').toStdString();
        EXPECT_TRUE(boxes->Boxes().empty());
    }
}

TEST_F(LobbyServer, StalledDestinationsAreDroppedAfterThreePushesAndDelayNobody)
{
    // Short limits, so that the pushes that are bound to time out do so within the test.
    doc.SetPushLimits({std::chrono::milliseconds(300), std::chrono::milliseconds(500)});
    Clients clients = LoginClients(2);
    // Five hung listeners and five that let connections in and never read them.
    std::vector<HungListener> hung(5);
    std::vector<Socket> neverRead;
    std::vector<UserEntry> stalled;
    for (const HungListener& h : hung)
        stalled.push_back(UserEntry{u"", u"", u"127.0.0.1", h.port});
    // Nobody accepts these connections, yet the kernel completes the handshake and buffers the
    // small lists, so the pushes to them succeed.
    for (int i = 0; i < 5; ++i) {
        neverRead.push_back(ListenOnLoopback());
        stalled.push_back(UserEntry{u"", u"", u"127.0.0.1", *neverRead.back().LocalPort()});
    }
    for (const UserEntry& e : stalled)
        doc.AddUser(e);

    // Each push reaches the live clients while the stalled rows wait out their limits.
    std::vector<UserEntry> registered = doc.Users();
    for (int push = 1; push <= FAILED_PUSHES_TO_DROP; ++push) {
        SCOPED_TRACE(push);
        clients.push_back(std::make_unique<FakeClient>());
        const auto started = std::chrono::steady_clock::now();
        ASSERT_TRUE(clients.back()->Login(port));
        registered.push_back(clients.back()->Entry());
        for (auto& c : clients)
            EXPECT_TRUE(EventuallyHolds(*c, registered));
        // Far less than one connect limit per stalled row, which a push one
        // destination after another would cost.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(300) * 4);
        // Each round's push has to end before the next LOGIN; folded together, they would count as
        // fewer failures for the hung rows.
        Settle();
    }
    // The hung ones failed three pushes in a row; those that accept took
    // each list whole into their queues and stay.
    std::vector<UserEntry> rest;
    // The first five stalled entries are the hung listeners, so only those are left out of the
    // expected rest.
    for (const UserEntry& e : registered)
        if (std::find(stalled.begin(), stalled.begin() + 5, e) == stalled.begin() + 5)
            rest.push_back(e);
    ASSERT_TRUE(WaitUntil([&] { return doc.Users() == rest; }));
    for (const HungListener& h : hung)
        EXPECT_EQ(LogLines(QString("127\\.0\\.0\\.1:%1 사용자를 목록에서 뺐습니다: 3번 연속으로 목록을 받지 못했습니다").arg(h.port)), 1);
    // Five hung rows, each timing out in three pushes, make 15 lines.
    EXPECT_EQ(LogLines("connect\\(\\) .* " + QRegularExpression::escape(QString::fromStdString(SocketErrorText(ETIMEDOUT)))), 15);
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(LobbyServer, BurstFoldsIntoOneNewestListPerRow)
{
    // The first push to this row hangs in its connect while nine LOGINs
    // come, each with a push of its own. When it gets through it carries the
    // registry as it then stands, and the row is owed one push more, not nine.
    doc.SetPushLimits({std::chrono::seconds(5), std::chrono::seconds(5)});
    HungListener slow;
    doc.AddUser(UserEntry{u"", u"", u"127.0.0.1", slow.port});
    // Adding the row only registers it; this request is what starts the push that hangs.
    ASSERT_TRUE(Exchange(port, Request(7)));
    Clients clients;
    for (int i = 0; i < 9; ++i) {
        clients.push_back(std::make_unique<FakeClient>());
        ASSERT_TRUE(clients.back()->Login(port));
    }
    const std::vector<UserEntry> final = doc.Users();
    ASSERT_EQ(final.size(), 10u);

    // Room in its queue: the handshake, tried again, completes.
    Socket queuedHere = slow.listener.Accept();
    ASSERT_TRUE(queuedHere.Valid());
    slow.listener.SetNonBlocking();
    std::vector<Bytes> lists;
    auto takeLists = [&] {
        for (Socket s; (s = slow.listener.Accept()).Valid();)
            if (auto bytes = ReadUntilClosed(s))
                lists.push_back(*bytes);
    };
    // The result is not looked at, because the count below tells a missing list from a surplus
    // one.
    WaitUntil([&] {
        takeLists();
        return lists.size() >= 2 && doc.PushIdle();
    });
    Settle();
    // Looks once more after all pushes are done, so that a third list would be found.
    takeLists();
    ASSERT_EQ(lists.size(), 2u) << "one push in flight and one owed";
    for (const Bytes& list : lists)
        EXPECT_EQ(list, EncodeUserList(final));
    for (auto& c : clients)
        EXPECT_TRUE(EventuallyHolds(*c, final));
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
}

TEST_F(LobbyServer, BurstOfLoginsWhileSlowReadersAreRegisteredEndsWithTheFinalListEverywhere)
{
    // Without folding, LOGIN number i would push to 50 + i rows, which makes 30100 lists over the
    // 200 requests.
    constexpr int kLogins = 200, kSlow = 50;
    ListCrowd crowd(kLogins, kSlow);
    // The crowd stops opening listeners at the first failure, and the port indexes below need all
    // 250.
    ASSERT_EQ(crowd.Ports().size(), static_cast<std::size_t>(kLogins + kSlow));
    // The slow listeners come last in Ports(), so they are registered directly and only the fast
    // ones send a LOGIN.
    for (int i = kLogins; i < kLogins + kSlow; ++i)
        doc.AddUser(UserEntry{u"", u"", u"127.0.0.1", crowd.Ports()[static_cast<std::size_t>(i)]});
    const std::vector<std::uint16_t> loginPorts(crowd.Ports().begin(), crowd.Ports().begin() + kLogins);

    std::vector<std::optional<std::int32_t>> replies;
    std::atomic<bool> done{false};
    // The burst blocks on its replies, so it needs another thread while this one runs the server.
    std::thread burst([&] {
        replies = LoginBurst(port, loginPorts);
        done = true;
    });
    WaitUntil([&] { return done.load(); }, std::chrono::seconds(60));
    // The join also makes the replies written by the other thread visible here before they are
    // read.
    burst.join();
    for (int i = 0; i < kLogins; ++i)
        EXPECT_EQ(replies[static_cast<std::size_t>(i)], loginPorts[static_cast<std::size_t>(i)]) << "LOGIN " << i;
    ASSERT_EQ(doc.UserCount(), kLogins + kSlow);

    // Taken once the LOGINs are answered and the count is right, so it is the list that each
    // listener has to end with.
    const Bytes final = EncodeUserList(doc.Users());
    const bool everywhere = WaitUntil([&] {
        const auto lists = crowd.LastLists();
        // A listener that has received nothing yet holds empty bytes, which differ from the final
        // list.
        return std::all_of(lists.begin(), lists.end(), [&](const Bytes& l) { return l == final; });
    }, std::chrono::seconds(60));
    const auto lists = crowd.LastLists();
    EXPECT_TRUE(everywhere) << std::count(lists.begin(), lists.end(), final) << " of " << lists.size()
                            << " hold the final list";
    EXPECT_EQ(crowd.Broken(), 0);
    EXPECT_EQ(doc.UserCount(), kLogins + kSlow) << "a live client was dropped";
    // Folding: far fewer lists than one per request per row.
    std::cout << "burst: " << crowd.Received() << " lists for " << kLogins << " requests to up to "
              << kLogins + kSlow << " rows" << std::endl;
    EXPECT_TRUE(boxes->Boxes().empty());
    EXPECT_TRUE(log.isEmpty()) << log.join('\n').toStdString();
}

TEST_F(LobbyServer, StalledConnectionDoesNotDelayAnotherLogin)
{
    // An hour keeps the deadline out of play, so a close seen here could not come from it.
    doc.SetRequestTimeout(std::chrono::hours(1));
    const Bytes login = EncodeLogin(u"127.0.0.1");
    Socket stalled = ConnectToLoopback(port);
    ASSERT_TRUE(stalled.SendAll(Prefix(login, 2)));

    FakeClient other;
    const auto reply = other.Login(port);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), LOGIN_REPLY_BYTES);
    ExpectRegistry({other.Entry()});
    pollfd p{stalled.Fd(), POLLIN, 0};
    // A poll result of 0 means there is neither data nor an end of stream to read; a closed
    // connection would show as readable.
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the stalled connection was answered or closed";
    EXPECT_EQ(doc.PendingConnections(), 1u);

    // Its request, once whole, is served on its own connection.
    ASSERT_TRUE(stalled.SendAll(ByteView(login).subspan(2)));
    const auto stalledReply = ReadUntilClosed(stalled);
    ASSERT_TRUE(stalledReply);
    ASSERT_EQ(stalledReply->size(), LOGIN_REPLY_BYTES);
    EXPECT_EQ(doc.UserCount(), 2);
    // It began first but was completed second, so it is the second row, and its reply is the port
    // of its own connection.
    EXPECT_EQ(doc.Users()[1].port, GetInt32(stalledReply->data()));
}

TEST_F(LobbyServer, IncompleteRequestIsClosedAtItsDeadline)
{
    Clients clients = LoginClients(1);
    // Set only after the client has logged in, so the short deadline applies just to the stalled
    // connection.
    doc.SetRequestTimeout(std::chrono::milliseconds(50));
    Socket stalled = ConnectToLoopback(port);
    ASSERT_TRUE(stalled.SendAll(Prefix(EncodeLogin(u"127.0.0.1"), 5)));
    // The sending side stays open here, unlike in Exchange, so only the deadline can bring about
    // the close.
    const auto reply = ReadUntilClosed(stalled);
    ASSERT_TRUE(reply) << "never closed";
    EXPECT_TRUE(reply->empty());
    ExpectRegistry(EntriesOf(clients));
    Settle();
    EXPECT_FALSE(clients[0]->HasPendingPush());
    EXPECT_EQ(doc.PendingConnections(), 0u);
}

// The line of unfinished exchanges has a bound of its own, loopback's
// included: a connection beyond it closes the oldest, whatever its kind, and
// the request that comes is served.
TEST_F(LobbyServer, UnfinishedExchangesBeyondTheTotalCloseTheOldest)
{
    doc.SetRequestTimeout(std::chrono::hours(1));
    // With a total of 10, the twelve connections below push out numbers 0 and 1.
    doc.SetPendingLimits(MAX_PENDING_PER_SOURCE, 10);
    // The two kinds of opening take turns, so the connections that get closed include one of each.
    const Bytes parts[] = {Prefix(EncodeLogin(u"127.0.0.1"), 6),
                           Prefix(EncodeAccountOpening(AccountAction::SignIn, u"", {}), 6)};
    std::vector<Socket> stalled;
    for (int i = 0; i < 12; ++i) {
        stalled.push_back(ConnectToLoopback(port));
        ASSERT_TRUE(stalled.back().SendAll(parts[i % 2]) && stalled.back().SetNonBlocking());
    }
    // Only an end of stream reads as 0; an open connection with nothing to read gives a negative
    // result. Asking again after the end gives 0 again, so the waits may repeat it.
    const auto closed = [&](std::size_t i) {
        std::uint8_t byte;
        return stalled[i].RecvSome(&byte, 1) == 0;
    };
    ASSERT_TRUE(WaitUntil([&] { return closed(0) && closed(1); }));
    // Gives a wrong further close time to show before the others are checked.
    WaitUntil([] { return false; }, std::chrono::milliseconds(50));
    for (std::size_t i = 2; i < stalled.size(); ++i)
        EXPECT_FALSE(closed(i)) << "connection " << i;
    EXPECT_EQ(doc.PendingConnections(), 10u);

    FakeClient late;
    const auto reply = late.Login(port);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), LOGIN_REPLY_BYTES);
    // The late LOGIN makes one more than the limit, and number 2 is by then the oldest.
    EXPECT_TRUE(WaitUntil([&] { return closed(2); }));
    // Three connections have been closed for the limit by now, but it is logged once.
    EXPECT_EQ(LogLines(QStringLiteral("끝나지 않은 연결이 모두 10개에 닿아 가장 오래된 연결부터 닫습니다")), 1);
}

// The registry as a whole stops at MAX_REGISTRY_ROWS, loopback's LOGINs
// included: clients refuse longer lists.
TEST_F(LobbyServer, FullRegistryClosesFurtherLoginsWithoutAReply)
{
    // The rows already there wait on a listener that never answers, so that
    // no failed push takes one away meanwhile.
    HungListener hung;
    doc.SetPushLimits({std::chrono::hours(1), std::chrono::hours(1)});
    // Leaves exactly one free row, which the next LOGIN takes.
    for (std::int32_t i = 0; i < MAX_REGISTRY_ROWS - 1; ++i)
        doc.AddUser(UserEntry{u"", u"", u"127.0.0.1", hung.port}, u"127.0.0.1");
    FakeClient last;
    const auto reply = last.Login(port);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->size(), LOGIN_REPLY_BYTES);
    for (int i = 0; i < 2; ++i) {
        FakeClient over;
        const auto refused = over.Login(port);
        // A refusal is a close without a byte: Login then returns an empty list of bytes, while
        // nullopt would mean that no close came.
        ASSERT_TRUE(refused);
        EXPECT_TRUE(refused->empty()) << "LOGIN " << i << " beyond a full registry was answered";
    }
    EXPECT_EQ(doc.UserCount(), MAX_REGISTRY_ROWS);
    EXPECT_EQ(doc.Users().back(), last.Entry());
    // Two refused LOGINs leave a single line.
    EXPECT_EQ(LogLines(QStringLiteral("목록이 %1명으로 가득 차 127\\.0\\.0\\.1 의 등록을 받지 않습니다").arg(MAX_REGISTRY_ROWS)), 1);
}

TEST_F(LobbyServer, TwentySimultaneousLoginsEachGetTheirOwnPort)
{
    // All connect and send before the server runs at all: the listen backlog
    // must hold them, and no connection may take another's place. Each
    // listens on its port, as a client does, so that no push drops it.
    ListCrowd listeners(20, 0);
    std::vector<Socket> logins;
    std::set<std::int32_t> sourcePorts;
    for (std::uint16_t from : listeners.Ports()) {
        logins.push_back(Socket::CreateTcp());
        ASSERT_TRUE(logins.back().SetSharedPort() && logins.back().Bind(LoopbackAddress(from)));
        // Succeeds without the server running, because the kernel completes the handshake and
        // keeps the connection in the listen queue.
        ASSERT_TRUE(logins.back().Connect(LoopbackAddress(port), std::chrono::seconds(2)));
        sourcePorts.insert(*logins.back().LocalPort());
        ASSERT_TRUE(logins.back().SendAll(EncodeLogin(u"127.0.0.1")));
    }
    for (Socket& s : logins) {
        const auto expectedPort = *s.LocalPort();
        const auto reply = ReadUntilClosed(s);
        ASSERT_TRUE(reply);
        ASSERT_EQ(reply->size(), LOGIN_REPLY_BYTES);
        EXPECT_EQ(GetInt32(reply->data()), expectedPort);
    }
    // A set hides duplicates, so the row count is checked as well: equal sets and 20 rows mean
    // that each port is there once.
    std::set<std::int32_t> registered;
    for (const UserEntry& e : doc.Users())
        registered.insert(e.port);
    EXPECT_EQ(registered, sourcePorts);
    EXPECT_EQ(doc.UserCount(), 20);
}

TEST_F(LobbyServer, RegistryKeepsOrderFindsExactTextAndIgnoresBadPositions)
{
    const UserEntry p1{u"", u"", u"Host.A", 1};
    // The highest port has to be shown as 65535; read as a signed 16-bit number it would be -1.
    const UserEntry p2{u"", u"", u"Host.A", 65535};
    const UserEntry p3{u"", u"", u"Host.A", 8};
    for (const auto& e : {p1, p2, p3})
        doc.AddUser(e);
    ExpectRegistry({p1, p2, p3});
    EXPECT_EQ(view.CellText(1, 1), "65535");

    // A lookup that finds nothing returns the number of rows, here 3. Case, a trailing space and a
    // mere beginning of the address each make a different text.
    const struct {
        std::u16string ip;
        std::int32_t port;
        std::int32_t found;
    } lookups[] = {
        {u"Host.A", 65535, 1}, {u"Host.A", 8, 2},  {u"host.a", 1, 3},
        {u"Host.A ", 1, 3},    {u"Host.A", 2, 3},  {u"Host.", 1, 3},
    };
    for (const auto& l : lookups)
        EXPECT_EQ(doc.FindUser(UserEntry{u"", u"", l.ip, l.port}), l.found)
            << QString::fromStdU16String(l.ip).toStdString() << ":" << l.port;

    // Position 3 is what FindUser returns for an unknown entry, so passing its result straight to
    // RemoveUserAt is harmless in that case.
    for (std::int32_t outside : {3, 4, -1})
        doc.RemoveUserAt(outside);
    ExpectRegistry({p1, p2, p3});

    // Removes from the middle, so the rows after it have to move up in order.
    doc.RemoveUserAt(doc.FindUser(p2));
    ExpectRegistry({p1, p3});
}

} // namespace
