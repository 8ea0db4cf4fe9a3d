// The client's rules for working across machines: the "서버" field and
// --server, which address to dial for a peer, which entry is its own, the
// settings it keeps, and the login dialog's way back when the server cannot
// be reached.

#include "client_settings.h"
#include "list_dlg.h"
#include "lobby_listener.h"
#include "lobby_templates.h"
#include "message_box.h"
#include "net_address.h"
#include "peer_address.h"
#include "server_address.h"
#include "talvane_app.h"
#include "talvane_dlg.h"
#include "test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QTimer>
#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

in_addr Quad(const char* text)
{
    in_addr a{};
    inet_pton(AF_INET, text, &a);
    return a;
}

TEST(DottedQuad, OnlyWholeFourPartTextsParse)
{
    const struct {
        std::u16string text;
        bool ok;
    } cases[] = {
        {u"10.0.0.5", true},           {u"255.255.255.255", true}, {u"0.0.0.0", true},
        {u"", false},                  {u"10.0.0", false},         {u"10.0.0.256", false},
        {u"10.0.0.5 ", false},         {u" 10.0.0.5", false},      {u"10.0.0.5x", false},
        {u"010.0.0.5", false},         {u"::1", false},            {u"host", false},
        {u"10.0.0.5\u0100", false},    {std::u16string(u"10.0.0.5\0", 9), false},
        {u"1.2.3.4.5", false},         {u"167772165", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromStdU16String(c.text).toStdString());
        EXPECT_EQ(ParseDottedQuad(c.text).has_value(), c.ok);
    }
    EXPECT_EQ(DottedQuadText(*ParseDottedQuad(u"192.168.1.7")), u"192.168.1.7");
}

TEST(ServerField, SplitsHostAndPortAndRefusesWhatCannotBeUsed)
{
    const struct {
        QString text;
        QString host; // empty: refused
        int port;
        QString error; // start of the text for the user
    } cases[] = {
        {"127.0.0.1", "127.0.0.1", 8300, {}},
        {"  10.0.0.5  ", "10.0.0.5", 8300, {}},
        {"10.0.0.5:8301", "10.0.0.5", 8301, {}},
        {"server.lan:1", "server.lan", 1, {}},
        {"server.lan:65535", "server.lan", 65535, {}},
        {"", {}, 0, "서버 주소를 입력하세요."},
        {"   ", {}, 0, "서버 주소를 입력하세요."},
        {":8300", {}, 0, "서버 주소를 입력하세요."},
        {"10.0.0 .5", {}, 0, "서버 주소에 공백이 있습니다: \"10.0.0 .5\""},
        {"10.0.0.5 :8300", {}, 0, "서버 주소에 공백이 있습니다"},
        {"my\tserver", {}, 0, "서버 주소에 공백이 있습니다"},
        {"10.0.0.5:0", {}, 0, "포트가 올바르지 않습니다: \"10.0.0.5:0\""},
        {"10.0.0.5:65536", {}, 0, "포트가 올바르지 않습니다: \"10.0.0.5:65536\""},
        {"10.0.0.5:99999999999", {}, 0, "포트가 올바르지 않습니다"},
        {"10.0.0.5:http", {}, 0, "포트가 올바르지 않습니다: \"10.0.0.5:http\""},
        {"10.0.0.5:", {}, 0, "포트가 올바르지 않습니다: \"10.0.0.5:\""},
        {"10.0.0.5:+80", {}, 0, "포트가 올바르지 않습니다"},
        {"10.0.0.5:-1", {}, 0, "포트가 올바르지 않습니다"},
        {"::1", {}, 0, "IPv6 주소는 쓸 수 없습니다: \"::1\""},
        {"[::1]:8300", {}, 0, "IPv6 주소는 쓸 수 없습니다"},
        {"[fe80::1]", {}, 0, "IPv6 주소는 쓸 수 없습니다"},
        {"fe80::1:8300", {}, 0, "IPv6 주소는 쓸 수 없습니다"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        QString error;
        const auto field = ParseServerField(c.text, &error);
        if (c.host.isEmpty()) {
            EXPECT_FALSE(field);
            EXPECT_TRUE(error.startsWith(c.error)) << error.toStdString();
        } else {
            ASSERT_TRUE(field) << error.toStdString();
            EXPECT_EQ(field->host, c.host);
            EXPECT_EQ(field->port, c.port);
        }
    }
}

TEST(ServerField, ResolvesNamesAndRefusesThoseWithoutAnAddress)
{
    int asked = 0;
    const Resolver fake = [&](const QString& host) -> std::optional<in_addr> {
        ++asked;
        if (host == "lobby.lan")
            return Quad("10.0.0.5");
        return std::nullopt;
    };
    QString error;
    const auto named = ChooseServer("lobby.lan:9000", &error, fake);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->Describe(), "lobby.lan (10.0.0.5):9000");
    EXPECT_EQ(ntohs(named->SocketAddress().sin_port), 9000);
    EXPECT_EQ(named->SocketAddress().sin_addr.s_addr, Quad("10.0.0.5").s_addr);

    EXPECT_FALSE(ChooseServer("nowhere.lan", &error, fake));
    EXPECT_EQ(error, "서버를 찾을 수 없습니다: \"nowhere.lan\"");
    // A field that does not parse is never looked up.
    asked = 0;
    EXPECT_FALSE(ChooseServer("a b", &error, fake));
    EXPECT_EQ(asked, 0);

    // The real resolver: quads as they stand, old short numeric forms refused,
    // and names from the hosts file.
    EXPECT_EQ(ChooseServer("10.0.0.5", &error)->Describe(), "10.0.0.5:8300");
    for (const char* typo : {"10.1", "167772165", "10.0.0.300", "1.2.3.4.5"}) {
        SCOPED_TRACE(typo);
        EXPECT_FALSE(ResolveIPv4(typo));
    }
    const auto local = ResolveIPv4("localhost");
    ASSERT_TRUE(local);
    EXPECT_TRUE(IsLoopback(*local));
    EXPECT_EQ(LoopbackServer().Describe(), "127.0.0.1:8300");
}

TEST(ServerField, CommandLineOption)
{
    const struct {
        QStringList arguments;
        QString server;
    } cases[] = {
        {{}, {}},
        {{"--server", "10.0.0.5:8301"}, "10.0.0.5:8301"},
        {{"--server=lobby.lan"}, "lobby.lan"},
        {{"-x", "--server", "a"}, "a"},
        {{"--server"}, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServerArgument(c.arguments), c.server) << c.arguments.join(' ').toStdString();
}

TEST(PeerAddress, TheSourceOfTheConnectionUnlessTheTextAgrees)
{
    const in_addr inviter = Quad("10.0.0.7");
    std::u16string noTerminator(64, u'7');
    const struct {
        const char* name;
        std::u16string text;
        std::optional<in_addr> source;
        std::u16string dial;
    } cases[] = {
        {"text agrees", u"10.0.0.7", inviter, u"10.0.0.7"},
        {"text names the invitee", u"10.0.0.8", inviter, u"10.0.0.7"},
        {"text names a loopback address", u"127.0.1.1", inviter, u"10.0.0.7"},
        {"empty text", u"", inviter, u"10.0.0.7"},
        {"garbage", u"\u00ff\u0001x..", inviter, u"10.0.0.7"},
        {"text without terminator", noTerminator, inviter, u"10.0.0.7"},
        {"source not known", u"10.0.0.8", std::nullopt, u"10.0.0.8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(DialAddress(c.text, c.source), c.dial);
    }
}

TEST(PeerAddress, AConnectionComesFromTheExpectedMachineOnlyAtItsAddress)
{
    // 10.0.0.9 stands for this machine's LAN address.
    const std::vector<in_addr> local = {Quad("127.0.0.1"), Quad("10.0.0.9")};
    const struct {
        const char* source;
        const char* expected;
        bool from;
    } cases[] = {
        {"10.0.0.5", "10.0.0.5", true},
        {"10.0.0.6", "10.0.0.5", false},
        // This machine reaches any loopback address from 127.0.0.1 ...
        {"127.0.0.1", "127.0.1.1", true},
        {"127.0.0.1", "127.0.0.1", true},
        // ... and no other: 127.0.0.2 stands for another machine in the tests.
        {"127.0.0.2", "127.0.0.1", false},
        {"127.0.0.2", "127.0.1.1", false},
        // Loopback is not a LAN peer's address, nor the reverse.
        {"127.0.0.1", "10.0.0.5", false},
        {"10.0.0.5", "127.0.0.1", false},
        // A peer on this machine listed at loopback may dial from its LAN
        // address, and one listed at the LAN address from loopback.
        {"10.0.0.9", "127.0.0.1", true},
        {"127.0.0.1", "10.0.0.9", true},
        {"127.0.0.2", "10.0.0.9", false},
        {"10.0.0.5", "10.0.0.9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " for " + c.expected);
        EXPECT_EQ(IsFromAddress(Quad(c.source), Quad(c.expected), local), c.from);
    }
}

TEST(OwnEntry, TellsApartByAddressAndPort)
{
    // Two machines can give their clients the same lobby port.
    const std::vector<UserEntry> pushed = {
        {{}, {}, u"10.0.0.2", 40000},
        {{}, {}, u"10.0.0.3", 40000},
        {{}, {}, u"10.0.0.2", 40001},
        {{}, {}, u"10.0.0.3", 40000}, // a repeat
    };
    EXPECT_TRUE(IsOwnEntry(pushed[0], u"10.0.0.2", 40000));
    EXPECT_FALSE(IsOwnEntry(pushed[1], u"10.0.0.2", 40000));
    EXPECT_FALSE(IsOwnEntry(pushed[2], u"10.0.0.2", 40000));
    const CUserList list = BuildUserList(pushed, u"10.0.0.2", 40000);
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Entries()[0], pushed[1]);
    EXPECT_EQ(list.Entries()[1], pushed[2]);
}

TEST(ClientSettingsTest, RemembersServerAndIdInTheConfigFolderGiven)
{
    // test_main points XDG_CONFIG_HOME at a folder of its own.
    const QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    ASSERT_FALSE(config.isEmpty());
    EXPECT_TRUE(QSettings().fileName().startsWith(config)) << QSettings().fileName().toStdString();
    QSettings().clear();
    EXPECT_EQ(ClientSettings::LastServer(), "127.0.0.1");
    EXPECT_EQ(ClientSettings::LastId(), "");
    ClientSettings::SetLastServer("lobby.lan:9000");
    ClientSettings::SetLastId("민수");
    EXPECT_EQ(ClientSettings::LastServer(), "lobby.lan:9000");
    EXPECT_EQ(ClientSettings::LastId(), "민수");
    QSettings().clear();
}

class LoginDialogServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The names the program gives itself, under which the settings below
        // are kept, before InitInstance() first runs in this process.
        QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
        QCoreApplication::setApplicationName(QStringLiteral("Talvane"));
        SetMessagePresenter(m_boxes);
    }
    void TearDown() override { SetMessagePresenter(std::make_shared<RecordingPresenter>()); }
    std::shared_ptr<RecordingPresenter> m_boxes = std::make_shared<RecordingPresenter>();
};

TEST_F(LoginDialogServer, FieldBelowTheIdAndOkStaysOnAServerThatCannotBeUsed)
{
    CTalvaneDlg dlg;
    dlg.show();
    auto* id = dlg.findChild<QLineEdit*>(QStringLiteral("idEdit"));
    auto* server = dlg.findChild<QLineEdit*>(QStringLiteral("serverEdit"));
    ASSERT_TRUE(id && server);
    EXPECT_EQ(server->text(), "127.0.0.1");
    EXPECT_EQ(server->x(), id->x());
    EXPECT_GT(server->y(), id->y() + id->height() - 1);

    for (const char* bad : {"", "10.0.0 .5", "10.0.0.5:0", "[::1]", "10.1"}) {
        SCOPED_TRACE(bad);
        m_boxes->Clear();
        server->setText(bad);
        QTest::keyClick(server, Qt::Key_Return);
        EXPECT_TRUE(dlg.isVisible());
        EXPECT_EQ(server->text(), bad); // kept for correcting
        ASSERT_EQ(m_boxes->Boxes().size(), 1u);
        EXPECT_EQ(m_boxes->Boxes()[0].icon, BoxIcon::Error);
        if (*bad) {
            EXPECT_TRUE(m_boxes->Boxes()[0].text.contains(QString(bad).trimmed()))
                << m_boxes->Boxes()[0].text.toStdString();
        }
    }
    // A server that can be used: LOGIN starts there, with the dialog up.
    m_boxes->Clear();
    server->setText("10.0.0.5:8301");
    QTest::keyClick(server, Qt::Key_Return);
    EXPECT_TRUE(dlg.Connecting());
    EXPECT_EQ(dlg.Server().Describe(), "10.0.0.5:8301");
    EXPECT_EQ(dlg.StatusText(), QStringLiteral("서버 10.0.0.5:8301에 연결하는 중…"));
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(dlg.Connecting());
    EXPECT_TRUE(m_boxes->Boxes().empty());
}

// The whole start-up, with a timer playing the user: OK against a server that
// cannot be reached gives the box naming it, then the login dialog again with
// what was typed; Esc there ends the program without a LOGOUT.
TEST_F(LoginDialogServer, UnreachableServerGivesItsBoxThenTheLoginDialogAgain)
{
    // Accepts (the system does the handshake) but never answers: the LOGIN
    // reply's bounded wait runs out.
    Socket silent = Socket::CreateTcp();
    ASSERT_TRUE(silent.Bind(LoopbackAddress(0)) && silent.Listen());
    Socket closed = Socket::CreateTcp(); // bound, not listening: refused
    ASSERT_TRUE(closed.Bind(LoopbackAddress(0)));
    const struct {
        const char* name;
        std::uint16_t port;
    } cases[] = {{"refused", *closed.LocalPort()}, {"never answers", *silent.LocalPort()}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_boxes->Clear();
        QSettings().clear();
        const QString typed = QStringLiteral("127.0.0.1:%1").arg(c.port);
        int logins = 0;
        bool listShown = false;
        QStringList seenInField;
        QTimer user;
        user.setInterval(20);
        QObject::connect(&user, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible())
                    continue;
                if (auto* login = qobject_cast<CTalvaneDlg*>(w)) {
                    if (login->Connecting())
                        continue; // the user waits for the answer
                    seenInField << login->ServerText();
                    if (logins++ == 0) {
                        login->SetServerText(typed);
                        QTest::keyClick(login, Qt::Key_Return);
                    } else {
                        QTest::keyClick(login, Qt::Key_Escape);
                    }
                } else if (qobject_cast<CListDlg*>(w)) {
                    listShown = true;
                    w->close();
                }
            }
        });
        user.start();
        CTalvaneApp app;
        EXPECT_FALSE(app.InitInstance());
        user.stop();
        EXPECT_FALSE(listShown);
        EXPECT_EQ(logins, 2);
        ASSERT_EQ(seenInField.size(), 2);
        EXPECT_EQ(seenInField[1], typed);
        ASSERT_EQ(m_boxes->Boxes().size(), 1u);
        EXPECT_EQ(m_boxes->Boxes()[0].caption, "서버연결과 실패");
        EXPECT_TRUE(m_boxes->Boxes()[0].text.startsWith(QStringLiteral("서버 %1에 연결하지 못했습니다: ").arg(typed)))
            << m_boxes->Boxes()[0].text.toStdString();
        // Nothing is remembered from a server that was never reached.
        EXPECT_EQ(ClientSettings::LastServer(), "127.0.0.1");
    }
}

TEST_F(LoginDialogServer, CommandLineAndSettingsFillTheFields)
{
    ClientSettings::SetLastServer("lobby.lan");
    ClientSettings::SetLastId("minsu");
    const struct {
        QStringList arguments;
        QString server;
    } cases[] = {{{}, "lobby.lan"}, {{"--server", "10.0.0.5:9000"}, "10.0.0.5:9000"}};
    for (const auto& c : cases) {
        QString server, id;
        QTimer user;
        user.setInterval(20);
        QObject::connect(&user, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (auto* login = qobject_cast<CTalvaneDlg*>(w); login && login->isVisible()) {
                    server = login->ServerText();
                    id = login->IdText();
                    login->reject();
                }
            }
        });
        user.start();
        CTalvaneApp app;
        app.InitInstance(c.arguments);
        user.stop();
        EXPECT_EQ(server, c.server);
        EXPECT_EQ(id, "minsu");
    }
    QSettings().clear();
    EXPECT_TRUE(m_boxes->Boxes().empty());
}

} // namespace
