// The server across machines: the address it registers for a LOGIN, and the
// addresses its status bar names for users to type into "서버"; and, with
// machines made as network namespaces, what a crowd of requests from one of
// them can make the server do.

#include "account_client.h"
#include "lan_machines.h"
#include "login_address.h"
#include "main_frame.h"
#include "net_address.h"
#include "quenrow_app.h"
#include "quenrow_doc.h"
#include "quenrow_view.h"
#include "server_fake_client.h"
#include "test_support.h"

#include <QLabel>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

// Failures name the entries, not their bytes.
static void PrintTo(const UserEntry& e, std::ostream* os)
{
    *os << QString::fromStdU16String(e.ip).toStdString() << ':' << e.port << " \""
        << QString::fromStdU16String(e.id).toStdString() << "\" \""
        << QString::fromStdU16String(e.nickname).toStdString() << '"';
}

namespace {

in_addr Quad(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
}

TEST(RegisteredAddress, FromAnotherMachineOnlyItsSourceOverLoopbackAnyDottedQuad)
{
    const in_addr lan = Quad("10.0.0.5");
    const in_addr loopback = Quad("127.0.0.1");
    const struct {
        const char* name;
        std::u16string text;
        in_addr source;
        std::u16string registered;
    } cases[] = {
        {"from the LAN, text agrees", u"10.0.0.5", lan, u"10.0.0.5"},
        {"from the LAN, a third machine", u"192.168.1.7", lan, u"10.0.0.5"},
        {"from the LAN, a neighbour on its own network", u"10.0.0.6", lan, u"10.0.0.5"},
        {"from the LAN, the host name's 127.0.1.1", u"127.0.1.1", lan, u"10.0.0.5"},
        {"from the LAN, 127.0.0.1", u"127.0.0.1", lan, u"10.0.0.5"},
        {"from the LAN, empty", u"", lan, u"10.0.0.5"},
        {"from the LAN, 0.0.0.0", u"0.0.0.0", lan, u"10.0.0.5"},
        {"from the LAN, not a quad", u"my-pc", lan, u"10.0.0.5"},
        {"from the LAN, its own quad with a space", u"10.0.0.5 ", lan, u"10.0.0.5"},
        {"over loopback, the host name's address", u"127.0.1.1", loopback, u"127.0.1.1"},
        {"over loopback, a LAN address of this machine", u"10.0.0.5", loopback, u"10.0.0.5"},
        {"over loopback, empty", u"", loopback, u"127.0.0.1"},
        {"over 127.0.0.2, not an ip", u"not-an-ip", Quad("127.0.0.2"), u"127.0.0.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RegisteredAddress(c.text, c.source), c.registered);
    }
}

TEST(ListeningText, NamesTheAddressesOtherMachinesCanUse)
{
    const struct {
        std::vector<const char*> addresses;
        const char* text;
    } cases[] = {
        {{"127.0.0.1", "10.0.0.5", "192.168.1.7"}, "수신 대기: 10.0.0.5:8300, 192.168.1.7:8300"},
        {{"10.0.0.5", "10.0.0.5"}, "수신 대기: 10.0.0.5:8300"},
        {{"127.0.0.1"}, "수신 대기: 127.0.0.1:8300"},
        {{}, "수신 대기: 127.0.0.1:8300"},
    };
    for (const auto& c : cases) {
        std::vector<in_addr> addresses;
        for (const char* a : c.addresses)
            addresses.push_back(Quad(a));
        EXPECT_EQ(ListeningText(addresses, 8300), QString::fromUtf8(c.text));
    }
    bool hasLoopback = false;
    for (const in_addr& a : LocalIPv4Addresses())
        hasLoopback = hasLoopback || a.s_addr == htonl(INADDR_LOOPBACK);
    EXPECT_TRUE(hasLoopback) << "lo is up in every test setting";
}

TEST(ServerStatusBar, ShowsWhereTheLobbyListens)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.filePath("settings"));
    qputenv("QUENROW_STATE_DIR", dir.filePath("state").toLocal8Bit());
    ScopedBoxRecorder boxes;
    CQuenrowApp app(0);
    ASSERT_TRUE(app.InitInstance());
    const std::uint16_t port = app.Document()->ListenPort();
    ASSERT_NE(port, 0);
    const QString text = app.MainFrame()->ListenPane()->text();
    EXPECT_EQ(text, ListeningText(LocalIPv4Addresses(), port));
    const QRegularExpression form(QStringLiteral("^수신 대기: \\d+\\.\\d+\\.\\d+\\.\\d+:%1(, \\d+\\.\\d+\\.\\d+\\.\\d+:%1)*$").arg(port));
    EXPECT_TRUE(form.match(text).hasMatch()) << text.toStdString();
    EXPECT_TRUE(app.MainFrame()->ListenPane()->isVisibleTo(app.MainFrame()));
    EXPECT_TRUE(boxes->Boxes().empty());
}

// Through the real document: a LOGIN over loopback keeps its text; one from
// another address of this machine that names a loopback address gets the
// source instead (where the machine has such an address).
TEST(ServerLogin, RegistersWhatItSees)
{
    ScopedBoxRecorder boxes;
    CQuenrowDoc doc(0);
    ASSERT_TRUE(doc.OnNewDocument());
    const std::uint16_t port = doc.ListenPort();

    FakeClient local;
    ASSERT_TRUE(local.Login(port, u"127.0.1.1"));
    ASSERT_TRUE(local.ReceivePush());
    ASSERT_EQ(doc.UserCount(), 1);
    EXPECT_EQ(doc.Users()[0].ip, u"127.0.1.1");

    std::optional<in_addr> outside;
    for (const in_addr& a : LocalIPv4Addresses())
        if (!IsUnreachableFromOutside(a))
            outside = a;
    if (!outside)
        GTEST_SKIP() << "no address but loopback here; the end-to-end LAN test covers this case";
    // A LOGIN sent from that address, naming a loopback one.
    Socket s = Socket::CreateTcp();
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr = *outside;
    sockaddr_in to = from;
    to.sin_port = htons(port);
    ASSERT_TRUE(s.Bind(from));
    ASSERT_TRUE(s.Connect(to));
    ASSERT_TRUE(s.SendAll(EncodeLogin(u"127.0.1.1")));
    ::shutdown(s.Fd(), SHUT_WR);
    ASSERT_TRUE(ReadUntilClosed(s));
    ASSERT_EQ(doc.UserCount(), 2);
    EXPECT_EQ(doc.Users()[1].ip, DottedQuadText(*outside));
}

// The server on a machine of its own, with a client machine "sender" and a
// bystander "third" on links of their own. Requests from the sender come
// from another machine: its source is no loopback address.
class AcrossMachines : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!lan.Valid())
            GTEST_SKIP() << lan.Why();
        server = std::make_unique<OnMachine>(lan.Namespace(""));
        ASSERT_TRUE(server->Entered());
        // Made on the server's machine: its sockets and its push thread stay there.
        doc = std::make_unique<CQuenrowDoc>(0);
        QObject::connect(doc.get(), &CQuenrowDoc::Logged, [this](const QString& line) { log << line; });
        ASSERT_TRUE(doc->OnNewDocument());
        port = doc->ListenPort();
    }

    void TearDown() override
    {
        doc.reset();
        server.reset();
    }

    // A TCP socket of the machine, bound to its address and the port (0: any).
    Socket SocketOn(const std::string& machine, std::uint16_t fromPort = 0)
    {
        Socket s;
        {
            const OnMachine on(lan.Namespace(machine));
            s = Socket::CreateTcp();
        }
        sockaddr_in from = AnyAddress(fromPort);
        from.sin_addr = lan.Address(machine);
        EXPECT_TRUE(s.SetSharedPort() && s.Bind(from));
        return s;
    }

    sockaddr_in ServerFor(const std::string& machine) const
    {
        sockaddr_in to = LoopbackAddress(port);
        to.sin_addr = lan.ServerAddress(machine);
        return to;
    }

    // A LOGIN from the machine and port naming the text; what the server
    // answered before it closed.
    std::optional<Bytes> LoginFrom(const std::string& machine, std::uint16_t fromPort, std::u16string_view text)
    {
        Socket s = SocketOn(machine, fromPort);
        if (!s.Connect(ServerFor(machine), std::chrono::seconds(2)) || !s.SendAll(EncodeLogin(text)))
            return std::nullopt;
        // The server closes first, so the port is free again at once for the next.
        return ReadUntilClosed(s);
    }

    int LogLines(const QString& pattern) const
    {
        const QRegularExpression re("^\\d\\d:\\d\\d:\\d\\d  " + pattern + "$");
        return static_cast<int>(std::count_if(log.begin(), log.end(), [&](const QString& l) { return re.match(l).hasMatch(); }));
    }

    QString Text(in_addr a) const { return QString::fromStdU16String(DottedQuadText(a)); }

    ScopedBoxRecorder boxes;
    LanMachines lan{{"sender", "third"}};
    std::unique_ptr<OnMachine> server;
    std::unique_ptr<CQuenrowDoc> doc;
    QStringList log;
    std::uint16_t port = 0;
};

// A listener that takes nothing: a connection to it neither completes nor
// is refused. One queued connection fills its queue of 0.
struct DeafListener {
    Socket listener;
    Socket queued;
};

// 2,000 LOGINs of 38 bytes from port 9100 naming the third machine used to
// register 2,000 rows at the third machine's port 9100 (a printer's raw
// port), each sent every list that followed.
TEST_F(AcrossMachines, LoginsNamingAThirdMachineNeverMakeTheServerConnectThere)
{
    constexpr std::uint16_t PRINTER = 9100;
    Socket printer;
    {
        const OnMachine on(lan.Namespace("third"));
        printer = Socket::CreateTcp();
    }
    sockaddr_in at = AnyAddress(PRINTER);
    at.sin_addr = lan.Address("third");
    ASSERT_TRUE(printer.Bind(at) && printer.Listen() && printer.SetNonBlocking());
    // The sender's own port 9100 never answers, so that its rows keep the
    // push waiting instead of being dropped while the LOGINs go on.
    doc->SetPushLimits({std::chrono::hours(1), std::chrono::hours(1)});
    DeafListener deaf{SocketOn("sender", PRINTER), Socket()};
    ASSERT_TRUE(deaf.listener.Listen(0));
    deaf.queued = SocketOn("sender");
    sockaddr_in self = AnyAddress(PRINTER);
    self.sin_addr = lan.Address("sender");
    ASSERT_TRUE(deaf.queued.Connect(self, std::chrono::seconds(2)));

    const std::u16string third = DottedQuadText(lan.Address("third"));
    int answered = 0;
    int closedWithoutReply = 0;
    for (int i = 0; i < 2000; ++i) {
        const auto reply = LoginFrom("sender", PRINTER, third);
        ASSERT_TRUE(reply) << "LOGIN " << i << " was neither answered nor closed";
        if (reply->size() == LOGIN_REPLY_BYTES && GetInt32(reply->data()) == PRINTER)
            ++answered;
        else if (reply->empty())
            ++closedWithoutReply;
    }
    // What the push would do with them, it has begun by now.
    WaitUntil([] { return false; }, std::chrono::milliseconds(500));
    int reached = 0;
    while (printer.Accept().Valid())
        ++reached;
    EXPECT_EQ(reached, 0) << "the server connected to the third machine's port 9100";

    // Registered at the sender, identical rows and all, up to its bound.
    EXPECT_EQ(answered, DEFAULT_ROWS_PER_SOURCE);
    EXPECT_EQ(closedWithoutReply, 2000 - DEFAULT_ROWS_PER_SOURCE);
    EXPECT_EQ(doc->UserCount(), DEFAULT_ROWS_PER_SOURCE);
    for (const UserEntry& e : doc->Users())
        ASSERT_EQ(e, (UserEntry{u"", u"", DottedQuadText(lan.Address("sender")), PRINTER}));
    EXPECT_EQ(LogLines(QStringLiteral("%1 에서 등록한 사용자가 %2명에 닿아 그 주소의 등록을 더 받지 않습니다")
                           .arg(Text(lan.Address("sender")))
                           .arg(DEFAULT_ROWS_PER_SOURCE)),
              1);
    EXPECT_TRUE(boxes->Boxes().empty());
}

// Rows from one address other than loopback are bounded, whether they come
// by LOGIN or by sign-in; other addresses and loopback are not held back.
TEST_F(AcrossMachines, RowsPerAddressAreBoundedForLoginsAndSignIns)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    doc->OpenAccountStore(dir.path());
    ASSERT_NE(doc->Accounts(), nullptr);
    AccountClient local(port);
    ASSERT_TRUE(local.SignUp(u"kim", u"김", "pw").reply);
    doc->SetRowsPerSource(3);

    // Each listens where its LOGIN came from, so that its lists arrive.
    std::vector<Socket> listeners;
    const auto loginListening = [&](const std::string& machine) -> std::optional<Bytes> {
        listeners.push_back(SocketOn(machine));
        if (!listeners.back().Listen())
            return std::nullopt;
        return LoginFrom(machine, *listeners.back().LocalPort(), u"");
    };
    for (int i = 0; i < 3; ++i) {
        const auto reply = loginListening("sender");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->size(), LOGIN_REPLY_BYTES) << "LOGIN " << i << " within the bound";
    }
    for (int i = 0; i < 2; ++i) {
        const auto reply = loginListening("sender");
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->empty()) << "LOGIN " << i << " over the bound was answered";
    }
    {
        const OnMachine on(lan.Namespace("sender"));
        AccountClient remote(port, lan.ServerAddress("sender"));
        const AccountAnswer in = remote.SignIn("kim", "pw");
        ASSERT_TRUE(in.reply) << "the sign-in over the bound got no reply";
        EXPECT_EQ(in.reply->status, AccountStatus::Refused);
    }
    EXPECT_EQ(doc->UserCount(), 3);
    EXPECT_EQ(LogLines(QStringLiteral("%1 에서 등록한 사용자가 3명에 닿아 그 주소의 등록을 더 받지 않습니다")
                           .arg(Text(lan.Address("sender")))),
              1);

    // Another machine, and loopback (many users behind one address), go on.
    const auto other = loginListening("third");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->size(), LOGIN_REPLY_BYTES);
    std::vector<std::unique_ptr<FakeClient>> terminal;
    for (int i = 0; i < 5; ++i) {
        terminal.push_back(std::make_unique<FakeClient>());
        const auto reply = terminal.back()->Login(port);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->size(), LOGIN_REPLY_BYTES) << "loopback LOGIN " << i;
    }
    EXPECT_EQ(doc->UserCount(), 3 + 1 + 5);

    // A row that leaves makes room for one more from that address.
    const UserEntry first = doc->Users()[0];
    Socket logout = SocketOn("sender");
    ASSERT_TRUE(logout.Connect(ServerFor("sender"), std::chrono::seconds(2)));
    ASSERT_TRUE(logout.SendAll(EncodeLogout(first.ip, first.port)));
    ASSERT_TRUE(ReadUntilClosed(logout));
    ASSERT_EQ(doc->UserCount(), 3 + 5);
    {
        const OnMachine on(lan.Namespace("sender"));
        AccountClient remote(port, lan.ServerAddress("sender"));
        const AccountAnswer in = remote.SignIn("kim", "pw");
        ASSERT_TRUE(in.reply);
        EXPECT_EQ(in.reply->status, AccountStatus::Ok);
    }
    EXPECT_EQ(doc->Users().back(), (UserEntry{u"김", u"kim", DottedQuadText(lan.Address("sender")),
                                              doc->Users().back().port}));
    EXPECT_EQ(doc->UserCount(), 3 + 1 + 5);
}

// Half-open connections from one address other than loopback: its 65th and
// later are closed at once, one line says so; loopback's are kept.
TEST_F(AcrossMachines, UnfinishedExchangesPerAddressAreBounded)
{
    doc->SetRequestTimeout(std::chrono::hours(1));
    const Bytes part = Prefix(EncodeLogin(u""), 2);
    const Bytes accountPart = Prefix(EncodeAccountOpening(AccountAction::SignIn, u"", {}), 6);
    std::vector<Socket> fromSender;
    for (std::size_t i = 0; i < MAX_PENDING_PER_SOURCE + 2; ++i) {
        fromSender.push_back(SocketOn("sender"));
        ASSERT_TRUE(fromSender.back().Connect(ServerFor("sender"), std::chrono::seconds(2)));
        // Both kinds stand in one line.
        ASSERT_TRUE(fromSender.back().SendAll(i % 2 ? part : accountPart));
        ASSERT_TRUE(fromSender.back().SetNonBlocking());
    }
    std::vector<Socket> overLoopback;
    for (int i = 0; i < 100; ++i) {
        overLoopback.push_back(ConnectToLoopback(port));
        ASSERT_TRUE(overLoopback.back().SendAll(accountPart) && overLoopback.back().SetNonBlocking());
    }
    ASSERT_TRUE(WaitUntil([&] { return doc->PendingConnections() == MAX_PENDING_PER_SOURCE + 100; }))
        << doc->PendingConnections() << " unfinished";
    WaitUntil([] { return false; }, std::chrono::milliseconds(100));
    // Closed with the opening unread, a connection may end in a reset.
    const auto closed = [](Socket& s) {
        std::uint8_t byte;
        const long n = s.RecvSome(&byte, 1);
        return n == 0 || (n < 0 && LastSocketError() != EAGAIN && LastSocketError() != EWOULDBLOCK);
    };
    for (std::size_t i = 0; i < fromSender.size(); ++i)
        EXPECT_EQ(closed(fromSender[i]), i >= MAX_PENDING_PER_SOURCE) << "connection " << i << " from the sender";
    for (std::size_t i = 0; i < overLoopback.size(); ++i)
        EXPECT_FALSE(closed(overLoopback[i])) << "connection " << i << " over loopback";
    EXPECT_EQ(LogLines(QStringLiteral("%1 에서 끝나지 않은 연결이 %2개에 닿아 그 주소의 새 연결을 닫습니다")
                           .arg(Text(lan.Address("sender")))
                           .arg(MAX_PENDING_PER_SOURCE)),
              1);
}

} // namespace
