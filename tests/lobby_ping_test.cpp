// Every window of the client keeps answering the window manager while the
// lobby waits on the network: LOGIN to a silent server, an invitation to a
// peer that drops connection attempts, LOGOUT to a server gone deaf. Runs
// on a real X display with a window manager (e2e/on_display.sh).

#include "list_dlg.h"
#include "lobby_support.h"
#include "lobby_templates.h"
#include "messenger_dlg.h"
#include "server_address.h"
#include "talvane_dlg.h"
#include "test_support.h"
#include "wm_ping.h"

#include <QApplication>
#include <QTableView>
#include <QTest>
#include <QWindow>
#include <cstdio>
#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// A listener whose accept queue is full: further SYNs are dropped, and a
// connect() to it hangs instead of being refused.
struct DeafListener {
    explicit DeafListener(std::uint16_t port = 0)
    {
        listen.SetReuseAddress();
        bound = listen.Bind(LoopbackAddress(port)) && listen.Listen(0);
        for (Socket& q : queued) {
            q = Socket::CreateTcp();
            (void)q.Connect(LoopbackAddress(Port()), 300ms);
        }
    }
    std::uint16_t Port() const { return listen.LocalPort().value_or(0); }

    Socket listen = Socket::CreateTcp();
    bool bound = false;
    Socket queued[2];
};

bool Shown(QWidget* w)
{
    return WaitUntil([&] { return w->windowHandle() && w->windowHandle()->isExposed(); }, 5s);
}

std::vector<CMessengerDlg*> ChatWindows()
{
    std::vector<CMessengerDlg*> open;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* chat = qobject_cast<CMessengerDlg*>(w); chat && chat->isVisible())
            open.push_back(chat);
    return open;
}

// Pings the windows for a while, the network wait lasting throughout: none
// misses an answer.
void ExpectAnswersWhile(const char* what, const std::vector<QWidget*>& windows, const std::function<bool()>& waiting)
{
    std::vector<unsigned long> ids;
    for (QWidget* w : windows) {
        ASSERT_TRUE(Shown(w));
        ids.push_back(w->winId());
    }
    WmPinger pinger(ids);
    ASSERT_TRUE(WaitUntil([&] { return pinger.Connected(); }, 5s));
    WaitUntil([] { return false; }, 2500ms);
    const int sent = pinger.Sent();
    const int answered = pinger.Answered();
    EXPECT_TRUE(waiting()) << "the wait ended before the windows were judged";
    EXPECT_GE(sent, 2 * static_cast<int>(windows.size()));
    EXPECT_EQ(pinger.Missed(), 0);
    EXPECT_GE(answered, sent - 1); // one may be on its way
    std::printf("%s: %d pings, %d answered, longest wait %lld ms\n", what, sent, answered,
                static_cast<long long>(pinger.LongestWait().count()));
}

// Sends one lobby message to the list window's listener and lets it apply it.
void Push(CListDlg& list, const Bytes& bytes)
{
    const UserEntry& self = list.Session().Self();
    Socket s = Socket::CreateTcp();
    ASSERT_TRUE(s.Connect(MakeAddress(self.ip, self.port), 2s));
    ASSERT_TRUE(s.SendAll(bytes));
    ASSERT_TRUE(WaitUntil([&] { return PeerClosed(s); }, 10s));
    QCoreApplication::processEvents();
}

ServerEndpoint LoopbackAt(std::uint16_t port)
{
    QString error;
    return *ChooseServer(QStringLiteral("127.0.0.1:%1").arg(port), &error);
}

TEST(WindowsAnswer, WhileLoginWaitsForASilentServer)
{
    ScopedBoxRecorder boxes;
    Socket silent = ListenOnLoopback(); // the system completes the handshake; nobody answers
    CTalvaneDlg dlg;
    dlg.SetServerText(QStringLiteral("127.0.0.1:%1").arg(*silent.LocalPort()));
    dlg.show();
    ASSERT_TRUE(Shown(&dlg));
    dlg.accept();
    ExpectAnswersWhile("LOGIN to a silent server", {&dlg}, [&] { return dlg.Connecting(); });
    dlg.reject();
    EXPECT_FALSE(dlg.Connecting());
    dlg.reject();
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST(WindowsAnswer, WhileAnInvitationHangs)
{
    ScopedBoxRecorder boxes;
    FakeLobbyServer server;
    ASSERT_TRUE(server.Listening()) << "port 8300 stayed busy";
    CListDlg list;
    list.OnInitDialog();
    ASSERT_TRUE(WaitUntil([&] { return list.Session().LoggedIn(); }));
    DeafListener deaf;
    ASSERT_TRUE(deaf.bound);
    Push(list, EncodeUserList(std::vector<UserEntry>{{u"", u"", u"127.0.0.1", deaf.Port()}}));
    auto* rows = list.findChild<QTableView*>(QStringLiteral("userList"));
    rows->setCurrentIndex(rows->model()->index(0, 0));
    QTest::keyClick(rows, Qt::Key_Return);
    ASSERT_EQ(ChatWindows().size(), 1u);
    QWidget* chat = ChatWindows()[0];

    ExpectAnswersWhile("an invitation to a peer that drops SYNs", {&list, chat},
                       [&] { return boxes->Boxes().empty(); });
    EXPECT_TRUE(WaitUntil([&] { return ChatWindows().empty(); }, 10s));
    boxes->Clear();
    list.reject();
    EXPECT_TRUE(WaitUntil([&] { return list.Ended(); }));
}

TEST(WindowsAnswer, WhileLogoutWaitsAtExit)
{
    ScopedBoxRecorder boxes;
    auto server = std::make_unique<FakeLobbyServer>(FakeLobbyServer::Reply::SourcePort, std::uint16_t{0});
    const std::uint16_t port = server->Port();
    CListDlg list(LoopbackAt(port));
    list.OnInitDialog();
    ASSERT_TRUE(WaitUntil([&] { return list.Session().LoggedIn(); }));
    // A chat stays open: an invited window waiting for an inviter that says nothing.
    Socket inviter = ListenOnLoopback();
    Push(list, EncodeUserList(std::vector<UserEntry>{{u"", u"", u"127.0.0.1", 40001}}));
    Push(list, EncodeChatRequest({u"", u"", u"127.0.0.1", *inviter.LocalPort() - 255}));
    ASSERT_TRUE(WaitUntil([&] { return ChatWindows().size() == 1; }));
    QWidget* chat = ChatWindows()[0];

    // The server's port now drops connection attempts.
    server.reset();
    DeafListener deaf(port);
    ASSERT_TRUE(deaf.bound);
    list.EndWithoutAsking();
    ExpectAnswersWhile("LOGOUT to a server that drops SYNs", {chat}, [&] { return !list.Ended(); });
    EXPECT_TRUE(WaitUntil([&] { return list.Ended(); }, 10s));
    EXPECT_TRUE(list.LogoutFailed());
    EXPECT_EQ(boxes->Boxes().size(), 1u);
    chat->close();
}

} // namespace
