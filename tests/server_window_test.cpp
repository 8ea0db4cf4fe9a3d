// The program's start-up and window. Only the tests named for the fixed lobby
// port use it; the others let the system pick one.

#include "about_dlg.h"
#include "account_client.h"
#include "account_store.h"
#include "dialog_units.h"
#include "hangul_font.h"
#include "main_frame.h"
#include "quenrow_app.h"
#include "quenrow_doc.h"
#include "quenrow_view.h"
#include "resource.h"
#include "server_fake_client.h"
#include "test_support.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSettings>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolBar>
#include <gtest/gtest.h>

namespace {

// Starts the whole program inside the test, works it through its menu actions and real socket
// clients, and compares window, document and settings file. A test that needs the window builds a
// CQuenrowApp and calls InitInstance before it asks for the frame or the document. The fixture
// first points settings and saved state into a temporary folder, so a second app in the same test
// finds what the first one left while other tests do not. Message boxes go to a recorder, which
// also supplies the answer set beforehand.
QStringList MenuTexts(const QMenu* menu)
{
    QStringList texts;
    // Hidden actions are left out, so an expected list holds what the user would see, with "-" for
    // a separator.
    for (const QAction* a : menu->actions())
        if (a->isVisible())
            texts << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return texts;
}

// The item of the menu bar's menu, both named by their texts.
QAction* MenuItem(const CMainFrame* frame, const QString& menu, const QString& item)
{
    // Texts are compared whole, with their "&" marks and dots, and the first match wins. Entries
    // of the bar that open no menu are passed over.
    for (const QAction* m : frame->menuBar()->actions())
        if (m->text() == menu && m->menu())
            for (QAction* a : m->menu()->actions())
                if (a->text() == item)
                    return a;
    // Callers assert on this before they use the item, so a renamed menu text fails there and does
    // not crash.
    return nullptr;
}

class ServerWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // Affects QSettings objects made after this call, so it has to run before an app is built.
        // It holds for the whole process, and the next test's SetUp replaces it with its own
        // folder.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_dir.filePath("settings"));
        // The registry is saved here, never in the user's own folders.
        qputenv("QUENROW_STATE_DIR", QFile::encodeName(m_dir.filePath("state")));
    }
    // The environment belongs to the process too; left set, it would name a folder that is removed
    // with the fixture.
    void TearDown() override { qunsetenv("QUENROW_STATE_DIR"); }

    // Creates or overwrites the file and returns its full path. The default content is not empty,
    // so a later size of 0 proves that the program emptied it. A name with a folder in it needs
    // that folder to exist already.
    QString TempFile(const QString& name, const QByteArray& content = "old content")
    {
        QFile f(m_dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
        return f.fileName();
    }

    QTemporaryDir m_dir;
    ScopedBoxRecorder boxes;
};

TEST_F(ServerWindow, MainWindowHasItsCaptionPlaceMenusBarsAndTable)
{
    CQuenrowApp app(0);
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("로비 서버~~~~~현제 접속 리스트가 나옵니다."));
    // The outer rectangle, window frame included, starting at the top left corner of the screen.
    EXPECT_EQ(frame->frameGeometry(), QRect(0, 0, 520, 600));
    EXPECT_TRUE(frame->isVisible());

    // The part after a tab is the shortcut as shown in the menu and belongs to the text. "Recent
    // File" is the placeholder shown while no file has been opened.
    const std::vector<std::pair<QString, QStringList>> menus = {
        {"&File", {"&New\tCtrl+N", "&Open...\tCtrl+O", "&Save\tCtrl+S", "Save &As...", "-", "Recent File", "-", "E&xit"}},
        {"&Edit", {"&Undo\tCtrl+Z", "-", "Cu&t\tCtrl+X", "&Copy\tCtrl+C", "&Paste\tCtrl+V"}},
        {"&View", {"&Toolbar", "&Status Bar"}},
        {"계정(&A)",
         {"계정 목록(&L)...", "계정 사용자만 받기(&O)", "가입 허용(&S)", "-", "손상된 계정 파일 복구(&R)",
          "빈 계정 목록으로 시작(&E)"}},
        {"&Help", {"&About Quenrow..."}},
    };
    const QList<QAction*> bar = frame->menuBar()->actions();
    // Fatal, because the loop below uses the same index for both lists.
    ASSERT_EQ(bar.size(), static_cast<int>(menus.size()));
    for (std::size_t i = 0; i < menus.size(); ++i) {
        EXPECT_EQ(bar[static_cast<int>(i)]->text(), menus[i].first);
        EXPECT_EQ(MenuTexts(bar[static_cast<int>(i)]->menu()), menus[i].second) << menus[i].first.toStdString();
    }

    using QKS = QKeySequence;
    // The enabled column is the state right after start-up with fresh settings. Sign-up permission
    // is off because the accounts-only mode is off, and the two recovery commands are off because
    // no accounts file is damaged; later tests cover the other states.
    const struct {
        int id;
        QList<QKeySequence> keys;
        bool enabled;
    } commands[] = {
        {CMD_FILE_NEW, {QKS("Ctrl+N")}, true},
        {CMD_FILE_OPEN, {QKS("Ctrl+O")}, true},
        {CMD_FILE_SAVE, {QKS("Ctrl+S")}, true},
        {CMD_FILE_SAVE_AS, {}, true},
        {CMD_FILE_RECENT, {}, false},
        {CMD_APP_EXIT, {}, true},
        {CMD_EDIT_UNDO, {QKS("Ctrl+Z"), QKS("Alt+Backspace")}, false},
        {CMD_EDIT_CUT, {QKS("Ctrl+X"), QKS("Shift+Del")}, false},
        {CMD_EDIT_COPY, {QKS("Ctrl+C"), QKS("Ctrl+Ins")}, false},
        {CMD_EDIT_PASTE, {QKS("Ctrl+V"), QKS("Shift+Ins")}, false},
        {CMD_VIEW_TOOLBAR, {}, true},
        {CMD_VIEW_STATUS_BAR, {}, true},
        {CMD_APP_ABOUT, {}, true},
        {CMD_FILE_PRINT, {}, false},
        {CMD_VIEW_LARGE_ICONS, {}, false},
        {CMD_VIEW_DETAILS, {}, false},
        {CMD_NEXT_PANE, {QKS("F6")}, false},
        {CMD_PREV_PANE, {QKS("Shift+F6")}, false},
        {CMD_ALLOW_SIGN_UP, {}, false},
        {CMD_ACCOUNTS_RESTORE, {}, false},
        {CMD_ACCOUNTS_START_EMPTY, {}, false},
    };
    for (const auto& c : commands) {
        const QAction* a = frame->Action(c.id);
        ASSERT_NE(a, nullptr) << c.id;
        EXPECT_EQ(a->shortcuts(), c.keys) << c.id;
        EXPECT_EQ(a->isEnabled(), c.enabled) << c.id;
        // Every command listed here needs a prompt, and it must fit the single line of the status
        // bar.
        EXPECT_FALSE(a->statusTip().isEmpty() || a->statusTip().contains('\n')) << c.id;
    }

    std::vector<int> toolbar;
    // A button carries its command id in data(); separators become 0, so order and grouping are
    // checked in one comparison.
    for (const QAction* a : frame->ToolBar()->actions())
        toolbar.push_back(a->isSeparator() ? 0 : a->data().toInt());
    const std::vector<int> buttons = {CMD_FILE_NEW,   CMD_FILE_OPEN,        CMD_FILE_SAVE,        0,
                                      CMD_EDIT_CUT,   CMD_EDIT_COPY,        CMD_EDIT_PASTE,       0,
                                      CMD_FILE_PRINT, 0,                    CMD_VIEW_LARGE_ICONS, CMD_VIEW_SMALL_ICONS,
                                      CMD_VIEW_LIST,  CMD_VIEW_DETAILS,     CMD_APP_ABOUT};
    EXPECT_EQ(toolbar, buttons);

    // A highlighted command's prompt covers the idle text, which comes back after.
    EXPECT_EQ(frame->MessagePane()->text(), "Ready");
    QStringList indicators;
    for (const QLabel* pane : frame->IndicatorPanes())
        indicators << pane->text();
    EXPECT_EQ(indicators, QStringList({"CAP", "NUM", "SCRL"}));
    // This pane shows up when the accounts file is damaged, which it is not here.
    EXPECT_FALSE(frame->AccountsPane()->isVisible());
    // Sends the status tip just as highlighting the command would. It becomes a temporary message,
    // and QStatusBar hides its normal widgets, the idle pane among them, until that message is
    // cleared.
    frame->Action(CMD_FILE_OPEN)->showStatusText(frame);
    EXPECT_EQ(frame->statusBar()->currentMessage(), frame->Action(CMD_FILE_OPEN)->statusTip());
    EXPECT_FALSE(frame->MessagePane()->isVisible());
    frame->statusBar()->clearMessage();
    EXPECT_TRUE(frame->MessagePane()->isVisible());

    // The table above, the log pane below it, both in the client area.
    const CQuenrowView* view = frame->View();
    EXPECT_TRUE(frame->centralWidget()->isAncestorOf(view));
    EXPECT_TRUE(frame->centralWidget()->isAncestorOf(frame->LogPane()));
    EXPECT_LT(view->geometry().bottom(), frame->LogPane()->geometry().top());
    EXPECT_TRUE(frame->LogPane()->isReadOnly());
    // The view sits directly on the document's registry, with no copy in between that would have
    // to be kept up to date.
    EXPECT_EQ(view->model(), app.Document()->Registry());
    // The widths add up to 130 + 70 + 100 + 200 = 500, within the 520 of the outer frame.
    const std::pair<QString, int> columns[] = {{"IP", 130}, {"Port", 70}, {"ID", 100}, {"사용자 대화명", 200}};
    ASSERT_EQ(view->columnCount(), 4);
    for (int c = 0; c < 4; ++c) {
        EXPECT_EQ(view->model()->headerData(c, Qt::Horizontal).toString(), columns[c].first);
        EXPECT_EQ(view->columnWidth(c), columns[c].second);
    }
    EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_TRUE(view->showGrid());
}

TEST_F(ServerWindow, FixedLobbyPortIsServedIntoTheMainWindowTable)
{
    // Without an argument the app serves LOBBY_PORT, so this test needs that port to be free on
    // the machine.
    CQuenrowApp app;
    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(app.Document()->ListenPort(), LOBBY_PORT);
    FakeClient client;
    ASSERT_TRUE(client.Login(LOBBY_PORT));
    EXPECT_EQ(app.Document()->Users(), std::vector{client.Entry()});
    // Column 1 is the port, and the row must be there as soon as Login has returned.
    EXPECT_EQ(app.MainFrame()->View()->CellText(0, 1), QString::number(client.Port()));
}

TEST_F(ServerWindow, FailedPushIsWrittenToTheLogPaneNotShownInABox)
{
    CQuenrowApp app(0);
    ASSERT_TRUE(app.InitInstance());
    CQuenrowDoc* doc = app.Document();
    // With no grace a client that has only just logged in can be dropped for a failed push, within
    // the time the test waits.
    doc->SetNewcomerGrace(std::chrono::milliseconds(0));
    FakeClient client;
    ASSERT_TRUE(client.Login(doc->ListenPort()));
    // The client stays registered but nothing accepts on its port any more, so the next push to it
    // is refused.
    client.StopListening();
    // Port 1 is not the client's, so this LOGOUT does not take it off the list. The entry has to
    // go because of the failed push.
    ASSERT_TRUE(Exchange(doc->ListenPort(), EncodeLogout(u"127.0.0.1", 1)));
    // The removal follows the failed connection and is not finished when Exchange returns, hence
    // the wait.
    ASSERT_TRUE(WaitUntil([&] { return doc->UserCount() == 0; }));
    const QStringList lines = app.MainFrame()->LogPane()->toPlainText().split('\n');
    // Two lines in a fixed order: first the failed call with its reason, then the removal it led
    // to.
    ASSERT_EQ(lines.size(), 2) << lines.join('|').toStdString();
    const QString address = QString("127.0.0.1:%1").arg(client.Port());
    EXPECT_TRUE(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d  connect\\(\\) " + QRegularExpression::escape(address) + " ")
                    .match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QString::fromStdString(SocketErrorText(ECONNREFUSED))));
    EXPECT_TRUE(lines[1].contains(address + QStringLiteral(" 사용자를 목록에서 뺐습니다"))) << lines[1].toStdString();
    EXPECT_EQ(app.MainFrame()->View()->rowCount(), 0);
    // The status bar stays the server's own.
    EXPECT_EQ(app.MainFrame()->MessagePane()->text(), "Ready");
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(ServerWindow, TakenLobbyPortShowsBindBoxAndEndsStartUp)
{
    // Someone else's listener on the port (ours, unless another holds it already).
    Socket other = Socket::CreateTcp();
    // Set before Bind, where it takes effect. Connections of an earlier test that are still
    // winding down on the port then do not prevent this one from binding.
    other.SetReuseAddress();
    // A failed Bind is fine too, since the port is then taken by somebody else. After a successful
    // one Listen is needed: on Linux two sockets that both allow address reuse can share a port
    // until one of them listens.
    if (other.Bind(LoopbackAddress(LOBBY_PORT))) {
        ASSERT_TRUE(other.Listen());
    }
    CQuenrowApp app;
    EXPECT_FALSE(app.InitInstance());
    const auto shown = boxes->Boxes();
    ASSERT_EQ(shown.size(), 1u);
    // The caption names the call that failed and the text gives the system's reason for it.
    EXPECT_EQ(shown[0].caption, "bind()");
    EXPECT_EQ(shown[0].text, QString::fromStdString(SocketErrorText(EADDRINUSE)));
    EXPECT_EQ(shown[0].icon, BoxIcon::Error);
}

TEST_F(ServerWindow, NewAndOpenKeepThePortServedAndTheRegistry)
{
    CQuenrowApp app(0);
    ASSERT_TRUE(app.InitInstance());
    CQuenrowDoc* doc = app.Document();
    EXPECT_EQ(app.MainFrame()->View()->model(), doc->Registry());
    // The system picked this number, so a listener that was closed and opened again would most
    // likely show up with another.
    const std::uint16_t port = doc->ListenPort();

    std::vector<std::unique_ptr<FakeClient>> clients;
    const QStringList opened = {TempFile("a.qrw"), TempFile("b.qrw"), TempFile("c.qrw"), TempFile("d.qrw"),
                                TempFile("e.qrw")};
    // Hands out the names in order and keeps its position between calls. There are five names for
    // five opens, one in the steps and four after them; one more open would run past the list.
    app.SetFileNamePrompt([&, next = 0](bool bOpen) mutable {
        EXPECT_TRUE(bOpen);
        return opened[next++];
    });
    const struct {
        const char* name;
        std::function<void()> command;
    } steps[] = {
        {"start", [] {}},
        {"New", [&] { app.MainFrame()->Action(CMD_FILE_NEW)->trigger(); }},
        {"Open", [&] { app.MainFrame()->Action(CMD_FILE_OPEN)->trigger(); }},
        {"New again", [&] { app.MainFrame()->Action(CMD_FILE_NEW)->trigger(); }},
    };
    std::vector<UserEntry> registered;
    // Each round runs its command first and checks that the clients of earlier rounds are still
    // listed, then adds one more. By "New again" three clients have to survive the command, and
    // the last login makes four.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.command();
        EXPECT_EQ(doc->Users(), registered);
        EXPECT_EQ(app.MainFrame()->View()->columnCount(), 4);
        EXPECT_EQ(app.MainFrame()->View()->rowCount(), static_cast<int>(registered.size()));
        EXPECT_EQ(doc->ListenPort(), port);
        clients.push_back(std::make_unique<FakeClient>());
        ASSERT_TRUE(clients.back()->Login(port));
        registered.push_back(clients.back()->Entry());
        EXPECT_EQ(doc->Users(), registered);
    }
    EXPECT_TRUE(boxes->Count("bind()") == 0 && boxes->Count("listen()") == 0);

    // Four more opens: the list keeps the four latest, newest first, in the settings too.
    for (int i = 0; i < 4; ++i)
        app.MainFrame()->Action(CMD_FILE_OPEN)->trigger();
    // The open among the steps took opened[0] and the four here took 1 to 4. With room for four,
    // a.qrw has dropped off.
    const QStringList latest = {opened[4], opened[3], opened[2], opened[1]};
    EXPECT_EQ(app.RecentFiles(), latest);
    QSettings settings(ServerSettingsFile(), QSettings::IniFormat);
    // Also proves that the redirection in SetUp took effect and the user's own settings were left
    // alone.
    EXPECT_EQ(settings.fileName(), m_dir.filePath("settings/Quenrow/Quenrow.conf"));
    EXPECT_EQ(settings.value("RecentFiles/File1").toString(), opened[4]);
    EXPECT_EQ(settings.value("RecentFiles/File4").toString(), opened[1]);
    QMenu* file = app.MainFrame()->menuBar()->actions().first()->menu();
    EXPECT_TRUE(MenuTexts(file).contains("&1 " + opened[4]));
    // The first real entry takes the placeholder's place.
    EXPECT_FALSE(MenuTexts(file).contains("Recent File"));
    EXPECT_EQ(doc->Users(), registered);
}

TEST_F(ServerWindow, SaveAndSaveAsWriteEmptyFiles)
{
    CQuenrowApp app(0);
    ASSERT_TRUE(app.InitInstance());
    const QString first = TempFile("first.qrw");
    const QString second = TempFile("second.qrw");
    int asked = 0;
    // Captured by reference, so each step can change what the prompt will return.
    QString answer = first;
    app.SetFileNamePrompt([&](bool bOpen) {
        EXPECT_FALSE(bOpen);
        ++asked;
        return answer;
    });
    // askedAfter is a running total: the second Save leaves it at 1 because the path is known by
    // then, and Save As raises it to 2 although a path is set.
    const struct {
        const char* name;
        int command;
        QString target;
        int askedAfter;
    } steps[] = {
        {"first Save asks", CMD_FILE_SAVE, first, 1},
        {"second Save does not", CMD_FILE_SAVE, first, 1},
        {"Save As asks", CMD_FILE_SAVE_AS, second, 2},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        answer = s.target;
        // Filled again before each command. Without this the second Save would find the file
        // already emptied by the first and prove nothing.
        TempFile(QFileInfo(s.target).fileName(), "not empty");
        app.MainFrame()->Action(s.command)->trigger();
        EXPECT_EQ(asked, s.askedAfter);
        EXPECT_EQ(QFileInfo(s.target).size(), 0);
        // After Save As the new file is the current one.
        EXPECT_EQ(app.PathName(), s.target);
    }
}

TEST_F(ServerWindow, WindowHasTheInstalledQuenrowIcon)
{
    CQuenrowApp app(0);
    ASSERT_TRUE(app.InitInstance());
    // SOURCE_DIR must name the source tree. When it is unset the path starts at the root, the
    // image does not load, and the assertion below stops the test.
    const QImage installed(qEnvironmentVariable("SOURCE_DIR") +
                           QStringLiteral("/packaging/icons/hicolor/48x48/apps/org.talvane.quenrow.png"));
    ASSERT_FALSE(installed.isNull());
    const QImage shown = app.MainFrame()->windowIcon().pixmap(48, 48).toImage();
    // QImage compares the format along with the pixels, so both sides are brought to the same one
    // first.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_ARGB32), installed.convertToFormat(QImage::Format_ARGB32));
}

TEST_F(ServerWindow, ClosingWithUsersOnlineAsksFirst)
{
    // The two cases with nobody online have "No" as the prepared answer and close all the same,
    // which shows that the answer was not used.
    const struct {
        const char* name;
        bool userOnline;
        bool viaExit; // the File menu's Exit, else the close box
        bool answer;
        bool closes;
    } cases[] = {
        {"nobody online, close box", false, false, false, true},
        {"nobody online, Exit", false, true, false, true},
        {"online, close box, No", true, false, false, false},
        {"online, Exit, No", true, true, false, false},
        {"online, close box, Yes", true, false, true, true},
        {"online, Exit, Yes", true, true, true, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each with a registry of its own: no user saved by the case before.
        qputenv("QUENROW_STATE_DIR", QFile::encodeName(m_dir.filePath(QStringLiteral("state%1").arg(++n))));
        boxes->Clear();
        boxes->SetAnswer(c.answer);
        CQuenrowApp app(0);
        ASSERT_TRUE(app.InitInstance());
        FakeClient client;
        if (c.userOnline) {
            ASSERT_TRUE(client.Login(app.Document()->ListenPort()));
        }
        CMainFrame* frame = app.MainFrame();
        // Both ways out must lead to the same question, so neither may bypass it.
        if (c.viaExit)
            frame->Action(CMD_APP_EXIT)->trigger();
        else
            frame->close();
        EXPECT_EQ(frame->isVisible(), !c.closes);
        const auto asked = boxes->Boxes();
        // One box when somebody is online, none otherwise. Fatal, because asked[0] is read next.
        ASSERT_EQ(asked.size(), c.userOnline ? 1u : 0u);
        if (c.userOnline) {
            EXPECT_EQ(asked[0].caption, "Quenrow");
            EXPECT_EQ(asked[0].text, QStringLiteral("접속 중인 사용자가 있습니다. 서버를 끝낼까요?"));
            EXPECT_EQ(asked[0].icon, BoxIcon::Question);
        }
    }
}

TEST_F(ServerWindow, LogPaneDrawsLatinAndHangulInOneFamily)
{
    const QString family = HangulFontFamily();
    // An empty name means that the machine has no suitable font, and there is nothing to compare.
    if (family.isEmpty())
        GTEST_SKIP() << "no font with Hangul is installed";
    CQuenrowApp app(0);
    ASSERT_TRUE(app.InitInstance());
    const QString line = QStringLiteral("12:00:01  connect() 127.0.0.1:40053 사용자를 목록에서 뺐습니다");
    // The families in use are joined to one string, so a line drawn with a fallback font gives a
    // second name after a comma and does not match.
    EXPECT_EQ(FamiliesDrawing(app.MainFrame()->LogPane()->font(), line).join(", "), family);
}

TEST_F(ServerWindow, AccountsWindowListsAccountsAndRemovesOneOnlyWhenTheAnswerIsYes)
{
    CQuenrowApp app(0);
    ASSERT_TRUE(app.InitInstance());
    CQuenrowDoc* doc = app.Document();
    // Taken before the first sign-up, as the lower bound for the times shown in the table.
    const QDateTime started = QDateTime::currentDateTime();
    AccountClient kim(doc->ListenPort()), lee(doc->ListenPort());
    // A connection that ended without a reply counts as a failure as well.
    auto ok = [](const AccountAnswer& a) { return a.reply && a.reply->status == AccountStatus::Ok; };
    ASSERT_TRUE(ok(kim.SignUp(u"kim", u"김민수", "pw1")));
    ASSERT_TRUE(ok(lee.SignUp(u"lee", u"이서연", "pw2")));
    const AccountAnswer in = kim.SignIn("kim", "pw1");
    ASSERT_TRUE(ok(in));
    FakeClient plain;
    ASSERT_TRUE(plain.Login(doc->ListenPort()));
    // The entry of an account user carries the source port of the sign-in connection.
    const UserEntry kimEntry{u"김민수", u"kim", u"127.0.0.1", in.sourcePort};
    // lee has signed up but not in and is therefore missing: having an account does not put anyone
    // on the list.
    ASSERT_EQ(doc->Users(), (std::vector{kimEntry, plain.Entry()}));

    QAction* list = MenuItem(app.MainFrame(), QStringLiteral("계정(&A)"), QStringLiteral("계정 목록(&L)..."));
    ASSERT_NE(list, nullptr);
    list->trigger();
    // trigger() has returned and the window is still open, so it does not block and the test can
    // go on to click in it.
    QWidget* dlg = app.AccountsDialog();
    ASSERT_TRUE(dlg && dlg->isVisible());
    auto* table = dlg->findChild<QTableWidget*>(QStringLiteral("accountTable"));
    auto* remove = dlg->findChild<QPushButton*>(QStringLiteral("removeAccount"));
    ASSERT_TRUE(table && remove);
    // A cell without an item reads as an empty text, which keeps the columns in place.
    auto rowTexts = [&](int row) {
        QStringList texts;
        for (int c = 0; c < table->columnCount(); ++c)
            texts << (table->item(row, c) ? table->item(row, c)->text() : QString());
        return texts;
    };
    // Times to the minute, in local time, from this test's own run.
    auto isNow = [&](const QString& text) {
        const QDateTime t = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm"));
        // The text has lost its seconds, so it can lie before the start: at 12:00:59 the table
        // shows 12:00, which is 59 seconds earlier. The 60 seconds allow for that.
        return t.isValid() && t >= started.addSecs(-60) && t <= QDateTime::currentDateTime();
    };
    ASSERT_EQ(table->rowCount(), 2);
    const QStringList kimRow = rowTexts(0), leeRow = rowTexts(1);
    EXPECT_EQ(kimRow.mid(0, 2), QStringList({"kim", "김민수"}));
    EXPECT_TRUE(isNow(kimRow[2]) && isNow(kimRow[3])) << kimRow.join('|').toStdString();
    EXPECT_EQ(leeRow.mid(0, 2), QStringList({"lee", "이서연"}));
    EXPECT_TRUE(isNow(leeRow[2])) << leeRow[2].toStdString();
    EXPECT_EQ(leeRow[3], "-"); // never signed in

    // Both cases act on the first row, and "no" has to come first because "yes" takes kim away.
    // With the account goes its signed-in entry; the plain client stays.
    const struct {
        const char* what;
        bool answer;
        QStringList ids; // the table's first column after
        std::vector<UserEntry> users;
    } cases[] = {
        {"answered no", false, {"kim", "lee"}, {kimEntry, plain.Entry()}},
        {"answered yes", true, {"lee"}, {plain.Entry()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops the boxes of the case before, so that the count of one belongs to this click.
        boxes->Clear();
        boxes->SetAnswer(c.answer);
        table->setCurrentCell(0, 0);
        remove->click();
        const auto asked = boxes->Boxes();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_EQ(asked[0].icon, BoxIcon::Question);
        EXPECT_TRUE(asked[0].text.contains("kim")) << asked[0].text.toStdString();
        // At once: no turn of the event loop in between.
        EXPECT_EQ(doc->Users(), c.users);
        QStringList ids;
        for (int r = 0; r < table->rowCount(); ++r)
            ids << rowTexts(r)[0];
        EXPECT_EQ(ids, c.ids);
    }
    EXPECT_FALSE(doc->Accounts()->Find(u"kim"));
    EXPECT_TRUE(doc->Accounts()->Find(u"lee"));
    // The removed account is refused as wrong credentials, although this password worked earlier
    // in the test.
    EXPECT_EQ(kim.SignIn("kim", "pw1").reply->status, AccountStatus::WrongCredentials);
}

TEST_F(ServerWindow, AccountsOnlyOutlivesARestartAndClosesPlainLogins)
{
    // The steps build on each other: the mode switched on in one must still be on after the
    // restart in the next, and the same again for off.
    const struct {
        const char* what;
        bool bRestart; // a new app object on the same settings
        bool bToggle;
        bool bOnly;
    } steps[] = {
        {"first start", true, false, false},
        {"switched on", false, true, true},
        {"started again", true, false, true},
        {"switched off", false, true, false},
        {"started once more", true, false, false},
    };
    std::unique_ptr<CQuenrowApp> app;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        if (s.bRestart) {
            // The old app goes first. A plain assignment would build the new one while the old one
            // still ran and had its settings and state open.
            app.reset();
            app = std::make_unique<CQuenrowApp>(0);
            ASSERT_TRUE(app->InitInstance());
        }
        // Looked up again in each step, because a restart replaces the frame and its menu.
        QAction* only = MenuItem(app->MainFrame(), QStringLiteral("계정(&A)"), QStringLiteral("계정 사용자만 받기(&O)"));
        ASSERT_TRUE(only && only->isCheckable());
        if (s.bToggle)
            only->trigger();
        EXPECT_EQ(only->isChecked(), s.bOnly);
        FakeClient plain;
        const auto reply = plain.Login(app->Document()->ListenPort());
        // An empty reply is a valid answer here; no value at all means that the connection was not
        // closed.
        ASSERT_TRUE(reply) << "the server kept the connection";
        // Refused: closed without the 4-byte port, and nobody registered.
        EXPECT_EQ(reply->size(), s.bOnly ? 0u : LOGIN_REPLY_BYTES);
        const std::vector<UserEntry> users = app->Document()->Users();
        // Counts this client's entry and not the length of the list, which may hold clients saved
        // in earlier steps.
        EXPECT_EQ(std::count(users.begin(), users.end(), plain.Entry()), s.bOnly ? 0 : 1);
    }
}

TEST_F(ServerWindow, AllowSignUpOpensSignUpInAccountsOnlyModeAndOutlivesARestart)
{
    const auto signUp = [](CQuenrowApp& app, const std::u16string& id) {
        const auto a = AccountClient(app.Document()->ListenPort()).SignUp(id, u"이름", "pw");
        // -1 marks a missing reply and equals none of the statuses expected below.
        return a.reply ? a.reply->status : static_cast<AccountStatus>(-1);
    };
    {
        // The block ends the first app before the second one starts on the same settings and state
        // folder.
        CQuenrowApp app(0);
        ASSERT_TRUE(app.InitInstance());
        QAction* only = app.MainFrame()->Action(CMD_ACCOUNTS_ONLY);
        QAction* allow = MenuItem(app.MainFrame(), QStringLiteral("계정(&A)"), QStringLiteral("가입 허용(&S)"));
        ASSERT_TRUE(allow && allow->isCheckable());
        EXPECT_FALSE(allow->isChecked());
        EXPECT_FALSE(allow->isEnabled()); // nothing to allow while sign-up is open anyway
        // Turning on accounts-only closes sign-up as well, which is what makes the second switch
        // meaningful and enables it.
        only->trigger();
        EXPECT_TRUE(allow->isEnabled());
        EXPECT_EQ(signUp(app, u"kim"), AccountStatus::Refused);
        allow->trigger();
        EXPECT_EQ(signUp(app, u"kim"), AccountStatus::Ok);
    }
    CQuenrowApp app(0);
    ASSERT_TRUE(app.InitInstance());
    EXPECT_TRUE(app.MainFrame()->Action(CMD_ALLOW_SIGN_UP)->isChecked());
    // A different id, because kim was already registered under the first app and its account is
    // kept too.
    EXPECT_EQ(signUp(app, u"lee"), AccountStatus::Ok);
    // Kept in the settings file beside the others, the cap written out for the operator to change.
    QSettings settings(ServerSettingsFile(), QSettings::NativeFormat);
    EXPECT_EQ(settings.value(STR_ALLOW_SIGN_UP_KEY).toBool(), true);
    // The test never set this value, so the program must have written its default.
    EXPECT_EQ(settings.value(STR_MAX_ACCOUNTS_KEY).toInt(), MAX_ACCOUNTS);
}

TEST_F(ServerWindow, ADamagedAccountsFileIsSaidUntilTheOperatorChoosesFromTheMenu)
{
    // Has to exist before TempFile, which makes no folders, and the file has to be there before
    // the app starts and reads it.
    ASSERT_TRUE(QDir().mkpath(m_dir.filePath("state")));
    TempFile("state/" + ACCOUNTS_FILE_NAME, QByteArray(5000, 'x'));
    CQuenrowApp app(0);
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    QAction* restore = MenuItem(frame, QStringLiteral("계정(&A)"), QStringLiteral("손상된 계정 파일 복구(&R)"));
    QAction* empty = MenuItem(frame, QStringLiteral("계정(&A)"), QStringLiteral("빈 계정 목록으로 시작(&E)"));
    ASSERT_TRUE(restore && empty);
    // The counterpart to the start-up table, where both commands are off: they can be used while a
    // damaged file waits for a decision.
    EXPECT_TRUE(restore->isEnabled() && empty->isEnabled());
    EXPECT_TRUE(frame->AccountsPane()->isVisible());
    EXPECT_TRUE(frame->AccountsPane()->text().contains(QStringLiteral("가입과 로그인을 받지 않습니다")));
    EXPECT_TRUE(frame->LogPane()->toPlainText().contains(QStringLiteral("계정 메뉴에서 복구하거나")))
        << frame->LogPane()->toPlainText().toStdString();
    // No box asks: nothing could answer it by default.
    EXPECT_TRUE(boxes->Boxes().empty());
    // Until the operator has chosen, sign-up is refused with a proper reply and the connection is
    // not just dropped.
    const auto a = AccountClient(app.Document()->ListenPort()).SignUp(u"kim", u"김", "pw");
    ASSERT_TRUE(a.reply);
    EXPECT_EQ(a.reply->status, AccountStatus::Refused);

    // Takes effect in the running program. The warning goes, both commands switch off, and the
    // sign-up refused a moment ago is accepted.
    empty->trigger();
    EXPECT_FALSE(frame->AccountsPane()->isVisible());
    EXPECT_FALSE(restore->isEnabled() || empty->isEnabled());
    const auto b = AccountClient(app.Document()->ListenPort()).SignUp(u"kim", u"김", "pw");
    ASSERT_TRUE(b.reply);
    EXPECT_EQ(b.reply->status, AccountStatus::Ok);
    EXPECT_TRUE(boxes->Boxes().empty());
}

// Rows per address other than loopback: a setting of the server's file,
// written with its default when missing so that it can be found there.
TEST_F(ServerWindow, RowsPerAddressComeFromTheSettingsFile)
{
    const QString key = QStringLiteral("Lobby/RowsPerAddress");
    // rows is the limit in force, after is what the file holds afterwards. They differ for "many"
    // and "0": the default applies, but the text in the file is left as it was and the log names
    // the key.
    const struct {
        const char* what;
        QVariant value; // invalid: not in the file
        int rows;
        QVariant after;
        bool bComplaint;
    } cases[] = {
        {"missing", QVariant(), DEFAULT_ROWS_PER_SOURCE, DEFAULT_ROWS_PER_SOURCE, false},
        {"set", QStringLiteral("3"), 3, QStringLiteral("3"), false},
        {"not a number", QStringLiteral("many"), DEFAULT_ROWS_PER_SOURCE, QStringLiteral("many"), true},
        {"none at all", QStringLiteral("0"), DEFAULT_ROWS_PER_SOURCE, QStringLiteral("0"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        {
            // In a block of its own, so that the change is written out when the object goes,
            // before the app reads the file.
            QSettings file(ServerSettingsFile(), QSettings::NativeFormat);
            if (c.value.isValid())
                file.setValue(key, c.value);
            else
                file.remove(key);
        }
        CQuenrowApp app(0);
        ASSERT_TRUE(app.InitInstance());
        EXPECT_EQ(app.Document()->RowsPerSource(), c.rows);
        QSettings file(ServerSettingsFile(), QSettings::NativeFormat);
        // Compared as text, because values read back from the file are strings while the default
        // in the table is a number.
        EXPECT_EQ(file.value(key).toString(), c.after.toString());
        EXPECT_EQ(app.MainFrame()->LogPane()->toPlainText().contains(key), c.bComplaint)
            << app.MainFrame()->LogPane()->toPlainText().toStdString();
    }
}

TEST_F(ServerWindow, AboutBoxFollowsItsTemplate)
{
    CAboutDlg dlg;
    EXPECT_EQ(dlg.windowTitle(), "About Quenrow");
    // Size and positions go through DluRect on both sides, so the check holds for whatever font
    // sets the size of a dialog unit.
    EXPECT_EQ(dlg.size(), DluRect(0, 0, 235, 55).size());
    EXPECT_EQ(dlg.m_pVersion->text(), "Quenrow Version 1.0");
    EXPECT_EQ(dlg.m_pVersion->geometry(), DluRect(40, 10, 119, 8));
    // Width and height are 0 because just the corner of the icon is compared.
    EXPECT_EQ(dlg.m_pIcon->pos(), DluRect(11, 17, 0, 0).topLeft());
    EXPECT_EQ(dlg.m_pOk->text(), "OK");
    EXPECT_EQ(dlg.m_pOk->geometry(), DluRect(178, 7, 50, 16));
    EXPECT_TRUE(dlg.m_pOk->isDefault());
    // Shown before the click, so that the checks at the end can tell that OK has both accepted and
    // hidden the box.
    dlg.show();
    QTest::mouseClick(dlg.m_pOk, Qt::LeftButton);
    EXPECT_EQ(dlg.result(), QDialog::Accepted);
    EXPECT_FALSE(dlg.isVisible());
}

} // namespace
