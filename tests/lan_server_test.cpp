// The server across machines: the address it registers for a LOGIN, and the
// addresses its status bar names for users to type into "서버".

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
#include <arpa/inet.h>
#include <gtest/gtest.h>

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

} // namespace
