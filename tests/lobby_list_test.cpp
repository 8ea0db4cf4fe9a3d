// The real list window, offscreen, against a fake lobby server on port 8300
// and fake senders on its lobby listener.

#include "invitation_slot.h"
#include "list_dlg.h"
#include "lobby_listener.h"
#include "message_box.h"
#include "lobby_support.h"
#include "lobby_templates.h"
#include "messenger_dlg.h"
#include "talvane_app.h"
#include "talvane_dlg.h"
#include "test_support.h"
#include "user_rows_model.h"

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>

namespace {

enum class Ending { Complete, CloseEarly, Stall };

QStringList RowText(const UserEntry& u)
{
    return {QString::fromStdU16String(u.ip), QString::number(u.port), QString::fromStdU16String(u.id),
            QString::fromStdU16String(u.nickname)};
}

std::vector<QStringList> RowTexts(const std::vector<UserEntry>& users)
{
    std::vector<QStringList> out;
    for (const UserEntry& u : users)
        out.push_back(RowText(u));
    return out;
}

class ListWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_server = std::make_unique<FakeLobbyServer>();
        ASSERT_TRUE(m_server->Listening()) << "port 8300 stayed busy";
        OpenWindow();
    }

    void TearDown() override
    {
        m_dlg.reset();
        m_server.reset();
        EXPECT_EQ(m_boxes->Boxes().size(), 0u) << "first: " << m_boxes->Boxes()[0].caption.toStdString();
    }

    void OpenWindow()
    {
        m_dlg = std::make_unique<CListDlg>();
        m_dlg->OnInitDialog();
        ASSERT_TRUE(WaitUntil([&] { return m_dlg->Session().LoggedIn(); }));
        EXPECT_TRUE(m_dlg->isVisible());
        m_port = m_dlg->Session().Self().port;
    }

    std::u16string OwnIp() const { return std::u16string(m_own.begin(), m_own.end()); }
    UserEntry Self() const { return {u"", u"", OwnIp(), m_port}; }

    QTableView* List() const { return m_dlg->findChild<QTableView*>(QStringLiteral("userList")); }

    std::vector<QStringList> Rows() const
    {
        const QAbstractItemModel* model = List()->model();
        std::vector<QStringList> rows;
        for (int r = 0; r < model->rowCount(); ++r) {
            QStringList cells;
            for (int c = 0; c < model->columnCount(); ++c)
                cells << model->index(r, c).data().toString();
            rows.push_back(cells);
        }
        return rows;
    }

    // from: the address to connect from; 127.0.0.1, the server's, when none.
    Socket ConnectToListener(const char* from = nullptr) const
    {
        if (from)
            return ConnectToLoopbackFrom(from, static_cast<std::uint16_t>(m_port));
        Socket s = Socket::CreateTcp();
        EXPECT_TRUE(s.Connect(MakeAddress(OwnIp(), m_port), std::chrono::seconds(2)))
            << SocketErrorText(LastSocketError());
        return s;
    }

    // Sends bytes to the listener and returns once it has closed the connection.
    void Push(const Bytes& bytes, Ending ending = Ending::Complete, const char* from = nullptr)
    {
        Socket s = ConnectToListener(from);
        ASSERT_TRUE(s.SendAll(bytes));
        if (ending == Ending::CloseEarly)
            ::shutdown(s.Fd(), SHUT_WR);
        ASSERT_TRUE(WaitUntil([&] { return PeerClosed(s); }, std::chrono::seconds(15)));
        // The listener hands a list over before it closes the connection;
        // the window applies it when its loop next runs.
        QCoreApplication::processEvents();
    }

    // The lobby listener of a user to invite, whose chat port (the row's
    // port + 768 + 255) is free for the inviter's window.
    std::optional<Socket> InviteeListener(std::int32_t* port) const
    {
        for (int attempt = 0; attempt < 200; ++attempt) {
            Socket probe = ListenOnLoopback();
            *port = *probe.LocalPort();
            Socket chatPort = Socket::CreateTcp();
            if (*port + 768 + 255 < 65536 && chatPort.Bind(MakeAddress(OwnIp(), *port + 768 + 255)))
                return probe;
        }
        return std::nullopt;
    }

    void Invite(int row)
    {
        List()->setCurrentIndex(List()->model()->index(row, 0));
        List()->setFocus();
        QTest::keyClick(List(), Qt::Key_Return);
    }

    static std::vector<CMessengerDlg*> ChatWindows()
    {
        std::vector<CMessengerDlg*> open;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* chat = qobject_cast<CMessengerDlg*>(w); chat && chat->isVisible())
                open.push_back(chat);
        return open;
    }

    // Boxes are recorded, never shown: a fatal one ends the test at once.
    ScopedBoxRecorder m_boxes;
    // The client's address is the one its connection to the server leaves from.
    const std::string m_own = "127.0.0.1";
    std::unique_ptr<FakeLobbyServer> m_server;
    std::unique_ptr<CListDlg> m_dlg;
    std::int32_t m_port = 0;
};

const UserEntry A{u"", u"", u"127.0.0.1", 40001};
const UserEntry B{u"", u"", u"127.0.0.1", 40002};
const UserEntry C{u"김철수", u"kim", u"127.0.0.1", 40003};

TEST_F(ListWindowTest, LoginSendsAddressAndTitlesWithAssignedPort)
{
    ASSERT_TRUE(m_server->Settle());
    const auto requests = m_server->Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], Concat({Int32Bytes(1), TextField(OwnIp(), 34)}));

    EXPECT_GT(m_port, 0);
    EXPECT_EQ(m_dlg->Session().Self(), Self());
    EXPECT_EQ(m_dlg->windowTitle(), QStringLiteral("IP:%1, Port:%2").arg(QString::fromStdString(m_own)).arg(m_port));

    const QStringList headings = {"IP", "Port", "ID", "사용자 대화명"};
    const int widths[] = {130, 70, 100, 200};
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(List()->model()->headerData(c, Qt::Horizontal).toString(), headings[c]);
        EXPECT_EQ(List()->columnWidth(c), widths[c]);
    }
    EXPECT_EQ(List()->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(List()->showGrid());
}

TEST_F(ListWindowTest, EachMessageLeavesTheRowsItShould)
{
    const std::vector<UserEntry> earlier = {A, B};
    const UserEntry ownPortOtherIp{u"", u"", u"10.1.2.3", m_port};
    const UserEntry aRenamed{u"다른이름", u"x", A.ip, A.port};
    const UserEntry aOtherPort{u"", u"", A.ip, 40009};
    const UserEntry aSpacedIp{u"", u"", u"127.0.0.1 ", A.port};
    const Bytes listCD = EncodeUserList(std::vector<UserEntry>{C, A});
    const UserEntry invitation{u"", u"", u"127.0.0.1", 50000};

    struct Case {
        const char* name;
        Bytes message;
        Ending ending;
        std::vector<UserEntry> rows;
    };
    const Case cases[] = {
        // Another machine can hand out the same port: only address and port together are ours.
        {"own entry left out by address and port, order kept",
         EncodeUserList(std::vector<UserEntry>{C, Self(), ownPortOtherIp, A}), Ending::Complete,
         {C, ownPortOtherIp, A}},
        {"a repeat of ip and port is shown once, the first kept",
         EncodeUserList(std::vector<UserEntry>{A, aRenamed, B, aOtherPort, aSpacedIp, B}), Ending::Complete,
         {A, B, aOtherPort, aSpacedIp}},
        {"count 0 empties", EncodeUserList(std::vector<UserEntry>{}), Ending::Complete, {}},
        {"negative count empties", Concat({Int32Bytes(2), Int32Bytes(-3)}), Ending::Complete, {}},
        {"list cut inside an entry", Prefix(listCD, 8 + 388 + 200), Ending::CloseEarly, earlier},
        {"list cut after the count", Prefix(listCD, 8), Ending::CloseEarly, earlier},
        {"count 2^31-1 then the end", Concat({Int32Bytes(2), Int32Bytes(INT_MAX)}), Ending::CloseEarly, earlier},
        {"code 7 with a list behind it", Concat({Int32Bytes(7), listCD}), Ending::Complete,
         earlier},
        {"code 1", Concat({Int32Bytes(1), TextField(u"127.0.0.1", 34)}), Ending::Complete, earlier},
        {"chat request cut short", Prefix(EncodeChatRequest(invitation), 200), Ending::CloseEarly, earlier},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Push(EncodeUserList(earlier));
        ASSERT_EQ(Rows(), RowTexts(earlier));
        Push(c.message, c.ending);
        EXPECT_EQ(Rows(), RowTexts(c.rows));
        QCoreApplication::processEvents();
        EXPECT_EQ(ChatWindows().size(), 0u);
    }
}

TEST_F(ListWindowTest, OnlyTheServersAddressPushesLists)
{
    Push(EncodeUserList(std::vector<UserEntry>{A, B}));
    ASSERT_EQ(Rows(), RowTexts({A, B}));
    // Another machine may name anyone at its own address, or leave us out:
    // its list is dropped after the code, and nothing changes.
    const UserEntry posing{u"김철수", u"kim", u"127.0.0.2", C.port};
    const Bytes lists[] = {EncodeUserList(std::vector<UserEntry>{posing, A}), EncodeUserList(std::vector<UserEntry>{})};
    for (const Bytes& list : lists) {
        Push(list, Ending::Complete, OTHER_MACHINE);
        WaitUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(Rows(), RowTexts({A, B}));
    }
    // The server's next list is shown as ever.
    Push(EncodeUserList(std::vector<UserEntry>{C}));
    EXPECT_TRUE(WaitUntil([&] { return Rows() == RowTexts({C}); }));
}

TEST_F(ListWindowTest, AListLongerThanARegistryHoldsIsDroppedBeforeItsRows)
{
    // A registry holds 10,000 rows.
    constexpr std::int32_t REGISTRY_ROWS = 10000;
    EXPECT_EQ(MAX_LIST_ENTRIES, REGISTRY_ROWS);
    Push(EncodeUserList(std::vector<UserEntry>{A, B}));
    for (const std::int32_t count : {REGISTRY_ROWS + 1, REGISTRY_ROWS}) {
        SCOPED_TRACE(count);
        std::vector<UserEntry> many;
        for (std::int32_t i = 0; i < count; ++i)
            many.push_back({u"", u"", u"10.0.0.1", 1 + i});
        const Bytes list = EncodeUserList(many);
        Socket s = ConnectToListener();
        bool sent = false;
        std::thread sender([&] { sent = s.SendAll(list); });
        // 0: the listener read everything and closed; else how it let go.
        int ending = -1;
        const bool closed = WaitUntil(
            [&] {
                std::uint8_t byte;
                const ssize_t n = ::recv(s.Fd(), &byte, 1, MSG_DONTWAIT);
                if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
                    return false;
                ending = n == 0 ? 0 : errno;
                return true;
            },
            std::chrono::seconds(30));
        sender.join();
        ASSERT_TRUE(closed);
        QCoreApplication::processEvents();
        if (count > REGISTRY_ROWS) {
            // Closed with the rows unread: the sender was reset, and the rows stay.
            EXPECT_TRUE(!sent || ending == ECONNRESET) << "ending " << ending;
            EXPECT_EQ(Rows(), RowTexts({A, B}));
        } else {
            EXPECT_TRUE(sent);
            EXPECT_EQ(ending, 0);
            EXPECT_TRUE(WaitUntil([&] { return Rows().size() == static_cast<std::size_t>(count); }));
        }
    }
}

TEST_F(ListWindowTest, ListArrivingInSmallPiecesIsApplied)
{
    const Bytes list = EncodeUserList(std::vector<UserEntry>{C, A, B});
    Socket s = ConnectToListener();
    for (std::size_t at = 0; at < list.size(); at += 97) {
        ASSERT_TRUE(s.SendAll(list.data() + at, std::min<std::size_t>(97, list.size() - at)));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(WaitUntil([&] { return PeerClosed(s); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(Rows(), RowTexts({C, A, B}));
}

TEST_F(ListWindowTest, ChatRequestOpensTheInviteesWindowWithTheInviterAsPeer)
{
    Push(EncodeUserList(std::vector<UserEntry>{A, B}));
    // The invitee's window connects to the request's port + 255: be there.
    Socket chatListener = ListenOnLoopback();
    const std::int32_t basePort = *chatListener.LocalPort() - 255;
    const UserEntry request{u"", u"", OwnIp(), basePort};

    Push(EncodeChatRequest(request));
    EXPECT_EQ(Rows(), RowTexts({A, B}));
    ASSERT_TRUE(WaitUntil([&] { return ChatWindows().size() == 1; }));
    EXPECT_EQ(ChatWindows()[0]->PeerAddress(), request);

    ASSERT_TRUE(WaitUntil([&] {
        pollfd p{chatListener.Fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }));
    Socket chat = chatListener.Accept();
    EXPECT_TRUE(chat.Valid());
    // The chat window is not this test's: close it and let it go.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (w != m_dlg.get() && w->isVisible())
            w->close();
    }
    chat.Close();
    EXPECT_TRUE(WaitUntil([&] {
        const auto windows = QApplication::topLevelWidgets();
        return std::none_of(windows.begin(), windows.end(),
                            [&](QWidget* w) { return w != m_dlg.get() && w->isVisible(); });
    }));
}

TEST_F(ListWindowTest, OnlyAddressesOfTheLastListMayInvite)
{
    Socket chatListener = ListenOnLoopback();
    const UserEntry request{u"", u"", OwnIp(), *chatListener.LocalPort() - 255};
    const UserEntry far{u"", u"", u"10.1.2.3", 4000};
    const QString closed = QStringLiteral("목록에 없는 주소에서 온 대화 초대 %1건을 받지 않았습니다.");

    // Before any list, and with a list that holds no 127.0.0.1: closed, counted.
    Push(EncodeChatRequest(request));
    Push(EncodeUserList(std::vector<UserEntry>{far}));
    Push(EncodeChatRequest(request));
    EXPECT_TRUE(WaitUntil([&] { return m_dlg->StatusText() == closed.arg(2); })) << m_dlg->StatusText().toStdString();
    EXPECT_TRUE(ChatWindows().empty());

    // Once the list holds the address, its invitation opens a chat.
    Push(EncodeUserList(std::vector<UserEntry>{far, A}));
    Push(EncodeChatRequest(request));
    ASSERT_TRUE(WaitUntil([&] { return ChatWindows().size() == 1; }));
    EXPECT_EQ(ChatWindows()[0]->PeerAddress(), request);
    ChatWindows()[0]->close();
}

TEST_F(ListWindowTest, InvitationsLeaveFromTheLobbyPortAndNameTheInviterByItsRow)
{
    // Inviting: the request leaves from this client's own lobby port.
    std::int32_t portOfB = 0;
    std::optional<Socket> lobbyOfB = InviteeListener(&portOfB);
    ASSERT_TRUE(lobbyOfB);
    Socket inviterPort = Socket::CreateTcp();
    ASSERT_TRUE(inviterPort.SetSharedPort() && inviterPort.Bind(MakeAddress(OwnIp(), 0)));
    const UserEntry kim{u"김철수", u"kim", OwnIp(), *inviterPort.LocalPort()};
    Push(EncodeUserList(std::vector<UserEntry>{UserEntry{u"", u"", u"127.0.0.1", portOfB}, kim}));
    Invite(0);
    ASSERT_TRUE(WaitUntil([&] {
        pollfd p{lobbyOfB->Fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }));
    Socket request = lobbyOfB->Accept();
    EXPECT_EQ(request.PeerPort(), m_port);
    for (CMessengerDlg* w : ChatWindows())
        w->close();

    // Invited: the request names us; the row at its source port names the inviter.
    Socket chatListener = ListenOnLoopback();
    const UserEntry toUs{u"우리", u"us", OwnIp(), *chatListener.LocalPort() - 255};
    ASSERT_TRUE(inviterPort.Connect(MakeAddress(OwnIp(), m_port), std::chrono::seconds(2)));
    ASSERT_TRUE(inviterPort.SendAll(EncodeChatRequest(toUs)));
    ASSERT_TRUE(WaitUntil([&] { return ChatWindows().size() == 1; }));
    EXPECT_EQ(ChatWindows()[0]->PeerAddress(), (UserEntry{u"김철수", u"kim", OwnIp(), toUs.port}));
    EXPECT_EQ(ChatWindows()[0]->windowTitle(), QStringLiteral("대화 - 김철수 (kim)"));
    ChatWindows()[0]->close();
    ASSERT_TRUE(WaitUntil([&] { return ChatWindows().empty(); }));

    // From a port no row holds: known by address only.
    Push(EncodeChatRequest(toUs));
    ASSERT_TRUE(WaitUntil([&] { return ChatWindows().size() == 1; }));
    EXPECT_EQ(ChatWindows()[0]->PeerAddress(), (UserEntry{u"", u"", OwnIp(), toUs.port}));
    EXPECT_EQ(ChatWindows()[0]->windowTitle(), QStringLiteral("대화"));
    ChatWindows()[0]->close();
}

TEST_F(ListWindowTest, StalledListLeavesRowsAndDoesNotHoldUpLaterLists)
{
    Push(EncodeUserList(std::vector<UserEntry>{A, B}));
    const Bytes list = EncodeUserList(std::vector<UserEntry>{C});

    // A sender that stops halfway is dropped after a while; the rows stay.
    Push(Prefix(list, 100), Ending::Stall);
    EXPECT_EQ(Rows(), RowTexts({A, B}));

    // A list sent while another sender stalls still gets through.
    Socket staller = ConnectToListener();
    ASSERT_TRUE(staller.SendAll(Prefix(list, 100)));
    Socket sender = ConnectToListener();
    ASSERT_TRUE(sender.SendAll(list));
    EXPECT_TRUE(WaitUntil([&] { return Rows() == RowTexts({C}); }, std::chrono::seconds(15)));
}

TEST_F(ListWindowTest, EveryWayOutLogsOutOnceWithTheLoginPort)
{
    struct Way {
        const char* name;
        std::function<void(CListDlg&)> leave;
    };
    const Way ways[] = {
        {"exit button", [](CListDlg& d) { d.findChild<QPushButton*>(QStringLiteral("exitButton"))->click(); }},
        {"Esc", [](CListDlg& d) { QTest::keyClick(&d, Qt::Key_Escape); }},
        {"close box", [](CListDlg& d) { d.close(); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        if (m_dlg == nullptr)
            OpenWindow();
        ASSERT_EQ(m_dlg->findChild<QPushButton*>(QStringLiteral("exitButton"))->text(), QStringLiteral("종료"));
        way.leave(*m_dlg);
        EXPECT_FALSE(m_dlg->isVisible());
        EXPECT_EQ(m_dlg->result(), QDialog::Rejected);
        // Leaving again by the other ways sends nothing more.
        m_dlg->close();
        m_dlg->reject();
        ASSERT_TRUE(WaitUntil([&] { return m_dlg->Ended(); }));
        EXPECT_FALSE(m_dlg->LogoutFailed());

        ASSERT_TRUE(m_server->Settle());
        const auto requests = m_server->Requests();
        ASSERT_EQ(m_server->Codes(), (std::vector<std::int32_t>{1, 0}));
        EXPECT_EQ(requests[1], Concat({Int32Bytes(0), TextField(OwnIp(), 34), Int32Bytes(m_port)}));

        // The listener is gone with the window.
        Socket s = Socket::CreateTcp();
        EXPECT_FALSE(s.Connect(MakeAddress(OwnIp(), m_port)));

        m_dlg.reset();
        m_server.reset(); // the port is free again before the next server takes it
        m_server = std::make_unique<FakeLobbyServer>();
        ASSERT_TRUE(m_server->Listening());
    }
}

TEST_F(ListWindowTest, AnEntryAtTheChatBasePortIsNotTakenForTheOwn)
{
    const std::int32_t chatBase = m_port + 768;
    const UserEntry atChatBase{u"", u"", OwnIp(), chatBase};
    Push(EncodeUserList(std::vector<UserEntry>{A, Self(), atChatBase}));
    EXPECT_EQ(Rows(), RowTexts({A, atChatBase}));
}

TEST_F(ListWindowTest, WindowEndingWhileListsArriveNeitherHangsNorTouchesIt)
{
    std::vector<UserEntry> many;
    for (int i = 0; i < 2000; ++i)
        many.push_back({u"", u"", u"127.0.0.1", 20000 + i});
    const Bytes list = EncodeUserList(many);
    for (int round = 0; round < 8; ++round) {
        SCOPED_TRACE(round);
        if (m_dlg == nullptr)
            OpenWindow();
        // No events are processed between the send and the end of the window, so
        // the listener is caught reading or waiting to apply the list.
        std::thread sender([&, port = m_port] {
            Socket s = Socket::CreateTcp();
            if (s.Connect(MakeAddress(OwnIp(), port), std::chrono::seconds(2)))
                s.SendAll(list);
        });
        if (round % 2)
            sender.join();
        const std::int32_t port = m_port;
        m_dlg.reset();
        if (round % 2 == 0)
            sender.join();
        Socket s = Socket::CreateTcp();
        EXPECT_FALSE(s.Connect(MakeAddress(OwnIp(), port)));
    }
}

// Chats opened from the list: Enter opens one like a double-click, a second
// double-click brings the open chat forward, and ending the list while a chat
// is open asks first.
TEST_F(ListWindowTest, EnterInvitesOnceAndEndingWithAChatOpenAsksFirst)
{
    std::int32_t port = 0;
    std::optional<Socket> invitee = InviteeListener(&port);
    ASSERT_TRUE(invitee);
    const UserEntry user{u"", u"", u"127.0.0.1", port};
    Push(EncodeUserList(std::vector<UserEntry>{A, user}));
    ASSERT_EQ(Rows().size(), 2u);
    const auto requests = [&] {
        int n = 0;
        for (;;) {
            pollfd p{invitee->Fd(), POLLIN, 0};
            if (::poll(&p, 1, 0) != 1)
                return n;
            Socket s = invitee->Accept();
            ++n;
        }
    };
    const auto chatWindows = [&] {
        std::vector<QWidget*> open;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("CMessengerDlg") && w->isVisible())
                open.push_back(w);
        return open;
    };

    Invite(1);
    EXPECT_TRUE(m_dlg->isVisible()); // Enter never ends the list window
    ASSERT_TRUE(WaitUntil([&] { return chatWindows().size() == 1; }));
    // The request leaves after the window has opened.
    int delivered = 0;
    EXPECT_TRUE(WaitUntil([&] { return (delivered += requests()) == 1; }));

    // Again, by double-click and by Enter: the open chat comes forward.
    const QRect row = List()->visualRect(List()->model()->index(1, 0));
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, row.center());
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, row.center());
    QTest::keyClick(List(), Qt::Key_Return);
    WaitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(chatWindows().size(), 1u);
    EXPECT_EQ(requests(), 0);

    // The chat waits for its peer: ending asks, and No keeps everything.
    m_boxes->SetAnswer(false);
    QTest::keyClick(m_dlg.get(), Qt::Key_Escape);
    m_dlg->close();
    EXPECT_TRUE(m_dlg->isVisible());
    ASSERT_TRUE(m_server->Settle());
    EXPECT_EQ(m_server->Codes(), (std::vector<std::int32_t>{1}));
    auto boxes = m_boxes->Boxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, CListDlg::CloseQuestion());
    EXPECT_TRUE(boxes[0].text.endsWith(QLatin1Char('?')));
    EXPECT_EQ(boxes[0].icon, BoxIcon::Question);

    // Yes (the default) logs out.
    m_boxes->SetAnswer(true);
    m_boxes->Clear();
    m_dlg->findChild<QPushButton*>(QStringLiteral("exitButton"))->click();
    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_EQ(m_boxes->Boxes().size(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->Ended(); }));
    ASSERT_TRUE(m_server->Settle());
    EXPECT_EQ(m_server->Codes(), (std::vector<std::int32_t>{1, 0}));
    m_boxes->Clear();
    for (QWidget* w : chatWindows())
        w->close();
}

TEST_F(ListWindowTest, ASignalEndsWithoutAskingEvenWithAChatOpen)
{
    Socket chatListener = ListenOnLoopback();
    Push(EncodeUserList(std::vector<UserEntry>{A})); // the inviter's address is in the lobby
    Push(EncodeChatRequest({u"", u"", OwnIp(), *chatListener.LocalPort() - 255}));
    ASSERT_TRUE(WaitUntil([&] {
        pollfd p{chatListener.Fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }));
    Socket chat = chatListener.Accept();
    QWidget* window = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->inherits("CMessengerDlg") && w->isVisible())
                window = w;
        return window != nullptr;
    }));
    m_dlg->EndWithoutAsking();
    EXPECT_FALSE(m_dlg->isVisible());
    EXPECT_TRUE(m_boxes->Boxes().empty());
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->Ended(); }));
    ASSERT_TRUE(m_server->Settle());
    EXPECT_EQ(m_server->Codes(), (std::vector<std::int32_t>{1, 0}));
    window->close();
}

TEST(LoginDialog, OpensWithTheFocusInTheIdFieldWhereEnterStillMeansOk)
{
    CTalvaneDlg dlg;
    dlg.show();
    auto* id = dlg.findChild<QLineEdit*>(QStringLiteral("idEdit"));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(dlg.focusWidget(), id);
    QTest::keyClicks(id, QStringLiteral("kim"));
    EXPECT_EQ(dlg.IdText(), QStringLiteral("kim"));
    QTest::keyClick(id, Qt::Key_Return);
    // OK starts LOGIN and says so; the dialog stays until the server answers.
    EXPECT_TRUE(dlg.Connecting());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.StatusText(), QStringLiteral("서버 127.0.0.1:8300에 연결하는 중…"));
    // Cancel stops the attempt and keeps the fields; a second Cancel ends.
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(dlg.Connecting());
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.IdText(), QStringLiteral("kim"));
    EXPECT_EQ(dlg.StatusText(), QString());
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

TEST_F(ListWindowTest, AnInvitationArrivingAsTheUserInvitesGivesEachWindowItsOwnPeer)
{
    // A invites us while we invite B: neither window may take the other's peer.
    Socket chatOfA = ListenOnLoopback();
    const UserEntry requestOfA{u"", u"", OwnIp(), *chatOfA.LocalPort() - 255};
    std::int32_t portOfB = 0;
    std::optional<Socket> lobbyOfB = InviteeListener(&portOfB);
    ASSERT_TRUE(lobbyOfB);
    const UserEntry b{u"", u"", u"127.0.0.1", portOfB};
    Push(EncodeUserList(std::vector<UserEntry>{b}));

    // The listener has taken A's request and handed its window over, but the
    // window thread has not run since: the user's Enter comes first.
    Socket s = ConnectToListener();
    ASSERT_TRUE(s.SendAll(EncodeChatRequest(requestOfA)));
    for (int i = 0; i < 2000 && !PeerClosed(s); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(PeerClosed(s));
    Invite(0);

    ASSERT_TRUE(WaitUntil([&] { return ChatWindows().size() == 2; }));
    UserEntry inviterPeer = b;
    inviterPeer.port = b.port + 768;
    std::vector<UserEntry> peers;
    for (CMessengerDlg* w : ChatWindows())
        peers.push_back(w->PeerAddress());
    EXPECT_TRUE(std::count(peers.begin(), peers.end(), requestOfA) == 1);
    EXPECT_TRUE(std::count(peers.begin(), peers.end(), inviterPeer) == 1);
    // The invited window dials A.
    EXPECT_TRUE(WaitUntil([&] {
        pollfd p{chatOfA.Fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }));
    for (CMessengerDlg* w : ChatWindows())
        w->close();
}

TEST_F(ListWindowTest, AnInviteeThatNeverAnswersClosesOnlyItsChatAndTheWindowsGoOn)
{
    // A full accept queue of a backlog-0 listener drops SYNs: connect() hangs.
    // Its chat port is free, so that only the request can fail.
    std::int32_t deafPort = 0;
    std::optional<Socket> deaf = InviteeListener(&deafPort);
    ASSERT_TRUE(deaf && deaf->Listen(0));
    std::vector<Socket> queued(2);
    for (Socket& q : queued) {
        q = Socket::CreateTcp();
        (void)q.Connect(LoopbackAddress(static_cast<std::uint16_t>(deafPort)), std::chrono::milliseconds(300));
    }
    const UserEntry user{u"", u"", u"127.0.0.1", deafPort};
    Push(EncodeUserList(std::vector<UserEntry>{user}));
    Invite(0);
    ASSERT_EQ(ChatWindows().size(), 1u);

    // While the request hangs, the window thread serves its loop.
    bool ticked = false;
    QTimer::singleShot(200, m_dlg.get(), [&] { ticked = true; });
    EXPECT_TRUE(WaitUntil([&] { return ticked; }, std::chrono::seconds(2)));
    EXPECT_TRUE(m_boxes->Boxes().empty());
    EXPECT_EQ(ChatWindows().size(), 1u);

    // At the limit the request gives up: one box, and only its chat closes.
    ASSERT_TRUE(WaitUntil([&] { return !m_boxes->Boxes().empty(); }, std::chrono::seconds(15)));
    EXPECT_EQ(m_boxes->Boxes()[0].caption, QStringLiteral("connect()"));
    EXPECT_TRUE(WaitUntil([&] { return ChatWindows().empty(); }));
    EXPECT_TRUE(m_dlg->isVisible());
    EXPECT_FALSE(m_dlg->Ended());
    m_boxes->Clear();
}

TEST_F(ListWindowTest, ALogoutThatCannotReachTheServerIsSaidAndTheWindowStillEnds)
{
    m_server.reset();
    m_dlg->reject();
    EXPECT_FALSE(m_dlg->isVisible());
    ASSERT_TRUE(WaitUntil([&] { return m_dlg->Ended(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(m_dlg->LogoutFailed());
    ASSERT_EQ(m_boxes->Boxes().size(), 1u);
    EXPECT_EQ(m_boxes->Boxes()[0].caption, QStringLiteral("서버연결과 실패"));
    EXPECT_TRUE(m_boxes->Boxes()[0].text.startsWith(QStringLiteral("서버 127.0.0.1:8300에 연결하지 못했습니다: ")));
    m_boxes->Clear();
}

TEST(LoginDialog, AServerThatNeverAnswersLeavesTheDialogUsableUntilTheLimit)
{
    ScopedBoxRecorder boxes;
    // Accepts (the system completes the handshake) and never answers.
    Socket silent = ListenOnLoopback();
    const QString server = QStringLiteral("127.0.0.1:%1").arg(*silent.LocalPort());
    CTalvaneDlg dlg;
    dlg.SetIdText(QStringLiteral("kim"));
    dlg.SetServerText(server);
    dlg.show();

    dlg.accept();
    // The loop runs on while the server is silent.
    WaitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(dlg.Connecting());
    EXPECT_EQ(dlg.StatusText(), QStringLiteral("서버 %1에 연결하는 중…").arg(server));
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(dlg.Connecting());
    EXPECT_TRUE(dlg.isVisible());

    // Left alone, the attempt ends at its limit with the box; the dialog stays.
    dlg.accept();
    ASSERT_TRUE(WaitUntil([&] { return !dlg.Connecting(); }, std::chrono::seconds(15)));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.IdText(), QStringLiteral("kim"));
    EXPECT_EQ(dlg.ServerText(), server);
    ASSERT_EQ(boxes->Boxes().size(), 1u);
    EXPECT_EQ(boxes->Boxes()[0].caption, QStringLiteral("서버연결과 실패"));
}

// The program's flow: the login dialog, then the list window after OK.
TEST_F(ListWindowTest, CancelContactsNobodyAndOkRunsTheListWindow)
{
    m_dlg.reset();
    struct Case {
        const char* name;
        bool ok;
        std::vector<std::int32_t> codes;
    };
    const Case cases[] = {{"Cancel", false, {}}, {"OK", true, {1, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.reset();
        m_server = std::make_unique<FakeLobbyServer>();
        ASSERT_TRUE(m_server->Listening());
        QString title;
        // The dialogs run their own loops; a timer plays the user.
        QTimer user;
        user.setInterval(10);
        QObject::connect(&user, &QTimer::timeout, [&] {
            for (QWidget* w : QApplication::topLevelWidgets()) {
                if (!w->isVisible())
                    continue;
                if (auto* login = qobject_cast<CTalvaneDlg*>(w)) {
                    if (c.ok)
                        QTest::keyClick(login, Qt::Key_Return);
                    else
                        QTest::keyClick(login, Qt::Key_Escape);
                } else if (auto* list = qobject_cast<CListDlg*>(w)) {
                    title = list->windowTitle();
                    list->close();
                }
            }
        });
        user.start();
        CTalvaneApp app;
        EXPECT_FALSE(app.InitInstance());
        user.stop();
        ASSERT_TRUE(m_server->Settle());
        EXPECT_EQ(m_server->Codes(), c.codes);
        EXPECT_EQ(title.startsWith("IP:"), c.ok);
    }
}

} // namespace

TEST_F(ListWindowTest, StalledConnectionsNeverHoldUpAList)
{
    const Bytes list = EncodeUserList(std::vector<UserEntry>{C});
    std::vector<Socket> stallers;
    for (int i = 0; i < 10; ++i) {
        stallers.push_back(ConnectToListener());
        ASSERT_TRUE(stallers.back().SendAll(Prefix(list, 100)));
    }
    Socket sender = ConnectToListener();
    ASSERT_TRUE(sender.SendAll(list));
    ASSERT_TRUE(WaitUntil([&] { return Rows() == RowTexts({C}); }, std::chrono::seconds(15)));
    // The list did not wait for them: every stalled sender is still being waited for.
    for (Socket& s : stallers)
        EXPECT_FALSE(PeerClosed(s));
    // Each is dropped at its own limit.
    for (Socket& s : stallers)
        EXPECT_TRUE(WaitUntil([&] { return PeerClosed(s); }, std::chrono::seconds(15)));
}

TEST_F(ListWindowTest, StrangersFillingTheListenerNeverPushOutTheServersList)
{
    const Bytes list = EncodeUserList(std::vector<UserEntry>{C});
    Socket server = ConnectToListener();
    ASSERT_TRUE(server.SendAll(Prefix(list, 100)));
    WaitUntil([] { return false; }, std::chrono::milliseconds(100));
    // More stalled connections from another machine than the listener reads at once.
    std::vector<Socket> strangers;
    for (std::size_t i = 0; i < MAX_LISTENER_CONNECTIONS + 4; ++i)
        strangers.push_back(ConnectToListener(OTHER_MACHINE));
    WaitUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(PeerClosed(server));
    ASSERT_TRUE(server.SendAll(ByteView(list).subspan(100)));
    EXPECT_TRUE(WaitUntil([&] { return Rows() == RowTexts({C}); }));
}

TEST_F(ListWindowTest, AtMostTenInvitationsWaitAndTheRestAreRefused)
{
    // Inviters whose chat port nobody opens: each invited window keeps trying.
    const std::uint16_t closedPort = FreePort();
    const UserEntry request{u"", u"", OwnIp(), closedPort - 255};
    const auto chatWindows = [] {
        int n = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            n += qobject_cast<CMessengerDlg*>(w) && w->isVisible();
        return n;
    };
    Push(EncodeUserList(std::vector<UserEntry>{A}));
    for (int i = 0; i < MAX_PENDING_INVITATIONS; ++i)
        Push(EncodeChatRequest(request));
    ASSERT_TRUE(WaitUntil([&] { return chatWindows() == MAX_PENDING_INVITATIONS; }));
    EXPECT_EQ(m_dlg->Session().WaitingInvitations(), MAX_PENDING_INVITATIONS);
    EXPECT_EQ(m_dlg->StatusText(), QString());

    // The eleventh and twelfth are closed at once and open nothing; one status line tells.
    Push(EncodeChatRequest(request));
    Push(EncodeChatRequest(request));
    const QString refused = QStringLiteral("대기 중인 대화 초대가 너무 많아 2건을 거절했습니다.");
    EXPECT_TRUE(WaitUntil([&] { return m_dlg->StatusText() == refused; })) << m_dlg->StatusText().toStdString();
    EXPECT_FALSE(m_dlg->StatusText().contains(u'\n'));
    WaitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(chatWindows(), MAX_PENDING_INVITATIONS);

    // Closing the waiting windows frees their places.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<CMessengerDlg*>(w) && w->isVisible())
            w->close();
    EXPECT_TRUE(WaitUntil([&] { return m_dlg->Session().WaitingInvitations() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return chatWindows() == 0; }));
}

TEST_F(ListWindowTest, AtMostSixtyFourInvitedChatsAreOpenAndAnEndedOneGivesItsPlaceBack)
{
    // One inviter's chat port takes every invited chat: each reaches it at once.
    Socket inviterChat = ListenOnLoopback();
    const UserEntry request{u"", u"", OwnIp(), *inviterChat.LocalPort() - 255};
    const auto reached = [&](std::chrono::milliseconds within) {
        return WaitUntil(
            [&] {
                pollfd p{inviterChat.Fd(), POLLIN, 0};
                return ::poll(&p, 1, 0) == 1;
            },
            within);
    };
    Push(EncodeUserList(std::vector<UserEntry>{A}));
    std::vector<Socket> chats;
    for (int i = 0; i < MAX_INVITED_CHATS; ++i) {
        Push(EncodeChatRequest(request));
        ASSERT_TRUE(reached(std::chrono::seconds(10))) << i;
        chats.push_back(inviterChat.Accept());
        ASSERT_TRUE(WaitUntil([&] { return m_dlg->Session().WaitingInvitations() == 0; })) << i;
    }
    EXPECT_EQ(ChatWindows().size(), static_cast<std::size_t>(MAX_INVITED_CHATS));
    EXPECT_EQ(m_dlg->StatusText(), QString());

    // The next one opens nothing and is said as a refused invitation is.
    Push(EncodeChatRequest(request));
    EXPECT_TRUE(WaitUntil([&] {
        return m_dlg->StatusText() == QStringLiteral("대기 중인 대화 초대가 너무 많아 1건을 거절했습니다.");
    })) << m_dlg->StatusText().toStdString();
    EXPECT_FALSE(reached(std::chrono::milliseconds(300)));
    EXPECT_EQ(ChatWindows().size(), static_cast<std::size_t>(MAX_INVITED_CHATS));

    // A chat that ends gives its place back, though its window stays open for reading.
    chats.front().Close();
    WaitUntil([] { return false; }, std::chrono::milliseconds(300));
    Push(EncodeChatRequest(request));
    EXPECT_TRUE(reached(std::chrono::seconds(10)));

    for (CMessengerDlg* w : ChatWindows())
        w->close();
    EXPECT_TRUE(WaitUntil([&] { return ChatWindows().empty(); }));
}
