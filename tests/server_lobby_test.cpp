// The real document with real loopback sockets on a port the system picks.

#include "quenrow_doc.h"
#include "quenrow_view.h"
#include "server_fake_client.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <fstream>
#include <set>
#include <thread>
#include <sys/socket.h>
#include <utility>

namespace {

using Clients = std::vector<std::unique_ptr<FakeClient>>;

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

Bytes Prefix(const Bytes& bytes, std::size_t n)
{
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

long LargestSendBuffer()
{
    std::ifstream wmem("/proc/sys/net/ipv4/tcp_wmem");
    long least = 0, initial = 0, largest = 4 << 20;
    wmem >> least >> initial >> largest;
    return largest;
}

class LobbyServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(doc.OnNewDocument());
        port = doc.ListenPort();
        ASSERT_NE(port, 0);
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
        const auto got = client.ReceivePush();
        ASSERT_TRUE(got) << "no list reached port " << client.Port();
        EXPECT_EQ(*got, EncodeUserList(expected)) << "list at port " << client.Port();
    }

    ScopedBoxRecorder boxes;
    CQuenrowView view;
    CQuenrowDoc doc{&view, 0};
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
        const Bytes sourcePort{static_cast<std::uint8_t>(client.Port() & 0xFF),
                               static_cast<std::uint8_t>(client.Port() >> 8), 0, 0};
        EXPECT_EQ(*reply, sourcePort);
        expected.push_back(UserEntry{u"", u"", ip, client.Port()});
        ExpectRegistry(expected);
    }
    // Each newcomer listened before its LOGIN, so every push reached it.
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(LobbyServer, PushReachesEveryClientWithAllEntriesInRegistrationOrder)
{
    Clients clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<FakeClient>());
        ASSERT_TRUE(clients.back()->Login(port));
        const auto registered = EntriesOf(clients);
        ExpectRegistry(registered);
        for (auto& c : clients)
            ExpectListAt(*c, registered);
    }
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
    EXPECT_FALSE(clients[1]->HasPendingPush());
}

TEST_F(LobbyServer, LogoutRemovesTheFirstOfTwoEqualEntries)
{
    Socket listener = ListenOnLoopback();
    listener.SetNonBlocking();
    const auto listenPort = *listener.LocalPort();
    const UserEntry first{u"", u"first", u"127.0.0.1", listenPort};
    const UserEntry second{u"", u"second", u"127.0.0.1", listenPort};
    doc.AddUser(first);
    doc.AddUser(second);
    ASSERT_TRUE(Exchange(port, EncodeLogout(u"127.0.0.1", listenPort)));
    ExpectRegistry({second});
    Socket pushed;
    ASSERT_TRUE(WaitUntil([&] { return (pushed = listener.Accept()).Valid(); }));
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
        const auto reply = Exchange(port, c.request);
        ASSERT_TRUE(reply) << "the server kept the connection open";
        EXPECT_TRUE(reply->empty());
        ExpectRegistry(EntriesOf(clients));
        EXPECT_FALSE(clients[0]->HasPendingPush());
    }
    EXPECT_EQ(doc.PendingConnections(), 0u);
}

TEST_F(LobbyServer, UnreachableClientGetsOneConnectBoxWhileOthersGetTheirLists)
{
    Clients clients = LoginClients(3);
    clients[1]->StopListening();
    ASSERT_TRUE(Exchange(port, Request(7)));
    const auto shown = boxes->Boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "connect()");
    EXPECT_EQ(shown[0].text, QString::fromStdString(SocketErrorText(ECONNREFUSED)));
    ExpectListAt(*clients[0], EntriesOf(clients));
    ExpectListAt(*clients[2], EntriesOf(clients));
    ExpectRegistry(EntriesOf(clients));
}

// Stands in for a modal box: while it is open, events run and with them
// another request and its push.
class NestedRequestPresenter : public RecordingPresenter {
public:
    std::function<void()> m_duringFirstBox;
    void Present(const BoxRequest& box) override
    {
        RecordingPresenter::Present(box);
        if (auto during = std::exchange(m_duringFirstBox, nullptr))
            during();
    }
};

TEST_F(LobbyServer, PushAfterAnErrorBoxUsesTheRegistryAsItThenStands)
{
    Clients clients = LoginClients(4);
    clients[1]->StopListening();
    auto presenter = std::make_shared<NestedRequestPresenter>();
    presenter->m_duringFirstBox = [&] {
        ASSERT_TRUE(Exchange(port, EncodeLogout(clients[0]->Ip(), clients[0]->Port())));
    };
    SetMessagePresenter(presenter);
    ASSERT_TRUE(Exchange(port, Request(7)));

    const std::vector<UserEntry> before = EntriesOf(clients);
    const std::vector<UserEntry> after(before.begin() + 1, before.end());
    ExpectRegistry(after);
    ExpectListAt(*clients[0], before);
    // The nested push reached the last two rows; the interrupted one then went
    // on with the row now below the unreachable client's.
    ExpectListAt(*clients[2], after);
    ExpectListAt(*clients[3], after);
    ExpectListAt(*clients[3], after);
    EXPECT_FALSE(clients[2]->HasPendingPush());
    EXPECT_EQ(presenter->Count("connect()"), 2);
}

TEST_F(LobbyServer, UnresponsiveClientCostsABoundedWaitThenTheNextRowIsServed)
{
    enum class Stall { QueueFull, NeverReads };
    // Rows to a closed port that make the list outgrow the largest send buffer.
    const int fillers = static_cast<int>((LargestSendBuffer() + (1 << 20)) / ENTRY_BLOCK_BYTES);
    const struct {
        const char* name;
        Stall stall;
        int fillers;
    } cases[] = {
        {"listener whose queue is full", Stall::QueueFull, 0},
        {"client that accepts and never reads", Stall::NeverReads, fillers},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        while (doc.UserCount() > 0)
            doc.RemoveUserAt(0);
        boxes->Clear();

        Socket staller = Socket::CreateTcp();
        const int smallest = 1;
        ::setsockopt(staller.Fd(), SOL_SOCKET, SO_RCVBUF, &smallest, sizeof smallest);
        ASSERT_TRUE(staller.Bind(LoopbackAddress(0)));
        ASSERT_TRUE(staller.Listen(c.stall == Stall::QueueFull ? 0 : 1));
        Socket queued;
        if (c.stall == Stall::QueueFull)
            queued = ConnectToLoopback(*staller.LocalPort());
        // Reads on a thread of its own: the push runs on this one.
        Socket reader = ListenOnLoopback();
        reader.SetTimeouts(std::chrono::seconds(10), std::chrono::seconds(10)); // accept() too
        std::optional<Bytes> received;
        std::thread readerThread([&] {
            Socket pushed = reader.Accept();
            Bytes all;
            std::uint8_t chunk[65536];
            for (long n; (n = pushed.RecvSome(chunk, sizeof chunk)) > 0;)
                all.insert(all.end(), chunk, chunk + n);
            received = std::move(all);
        });
        Socket closed = ListenOnLoopback();
        const auto closedPort = *closed.LocalPort();
        closed.Close();

        doc.AddUser(UserEntry{u"", u"", u"127.0.0.1", *staller.LocalPort()});
        doc.AddUser(UserEntry{u"", u"", u"127.0.0.1", *reader.LocalPort()});
        for (int i = 0; i < c.fillers; ++i)
            doc.AddUser(UserEntry{u"", u"", u"127.0.0.1", closedPort});
        const bool handled = Exchange(port, Request(7)).has_value();
        readerThread.join();
        ASSERT_TRUE(handled);
        EXPECT_EQ(received, EncodeUserList(doc.Users()));
        const int timedOut = c.stall == Stall::QueueFull ? 1 : 0;
        EXPECT_EQ(boxes->Count("connect()"), c.fillers + timedOut);
        if (timedOut) {
            EXPECT_EQ(boxes->Boxes().front().text, QString::fromStdString(SocketErrorText(ETIMEDOUT)));
        }
    }
}

TEST_F(LobbyServer, StalledConnectionDoesNotDelayAnotherLogin)
{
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
    EXPECT_EQ(::poll(&p, 1, 0), 0) << "the stalled connection was answered or closed";
    EXPECT_EQ(doc.PendingConnections(), 1u);

    // Its request, once whole, is served on its own connection.
    ASSERT_TRUE(stalled.SendAll(ByteView(login).subspan(2)));
    const auto stalledReply = ReadUntilClosed(stalled);
    ASSERT_TRUE(stalledReply);
    ASSERT_EQ(stalledReply->size(), LOGIN_REPLY_BYTES);
    EXPECT_EQ(doc.UserCount(), 2);
    EXPECT_EQ(doc.Users()[1].port, GetInt32(stalledReply->data()));
}

TEST_F(LobbyServer, IncompleteRequestIsClosedAtItsDeadline)
{
    Clients clients = LoginClients(1);
    doc.SetRequestTimeout(std::chrono::milliseconds(50));
    Socket stalled = ConnectToLoopback(port);
    ASSERT_TRUE(stalled.SendAll(Prefix(EncodeLogin(u"127.0.0.1"), 5)));
    const auto reply = ReadUntilClosed(stalled);
    ASSERT_TRUE(reply) << "never closed";
    EXPECT_TRUE(reply->empty());
    ExpectRegistry(EntriesOf(clients));
    EXPECT_FALSE(clients[0]->HasPendingPush());
    EXPECT_EQ(doc.PendingConnections(), 0u);
}

TEST_F(LobbyServer, TwentySimultaneousLoginsEachGetTheirOwnPort)
{
    // All connect and send before the server runs at all: the listen backlog
    // must hold them, and no connection may take another's place.
    std::vector<Socket> logins;
    std::set<std::int32_t> sourcePorts;
    for (int i = 0; i < 20; ++i) {
        logins.push_back(ConnectToLoopback(port));
        ASSERT_TRUE(logins.back().Valid());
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
    std::set<std::int32_t> registered;
    for (const UserEntry& e : doc.Users())
        registered.insert(e.port);
    EXPECT_EQ(registered, sourcePorts);
    EXPECT_EQ(doc.UserCount(), 20);
}

TEST_F(LobbyServer, RegistryKeepsOrderFindsExactTextAndIgnoresBadPositions)
{
    const UserEntry p1{u"", u"", u"Host.A", 1};
    const UserEntry p2{u"", u"", u"Host.A", 65535};
    const UserEntry p3{u"", u"", u"Host.A", 8};
    for (const auto& e : {p1, p2, p3})
        doc.AddUser(e);
    ExpectRegistry({p1, p2, p3});
    EXPECT_EQ(view.CellText(1, 1), "65535");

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

    for (std::int32_t outside : {3, 4, -1})
        doc.RemoveUserAt(outside);
    ExpectRegistry({p1, p2, p3});

    doc.RemoveUserAt(doc.FindUser(p2));
    ExpectRegistry({p1, p3});
}

} // namespace
