// What a chat does for a user who is looking elsewhere, and what it keeps:
// unread counts in the title, notices, and the history files.
#include "chat_history.h"
#include "chat_notices.h"
#include "chat_support.h"
#include "client_settings.h"
#include "talk_dlg.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QSettings>
#include <QTest>
#include <QUrl>
#include <sys/stat.h>
#include <system_error>

namespace {

QStringList FileLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    lines.removeLast(); // after the last line feed
    return lines;
}

int ModeOf(const QString& path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<int>(st.st_mode & 0777) : -1;
}

// Stands in for the desktop's file manager.
class FolderCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void Open(const QUrl& url) { opened << url; }
};

class ChatAttentionTest : public ChatTest {
protected:
    void SetUp() override
    {
        ChatTest::SetUp();
        QSettings().clear();
        ASSERT_TRUE(HistoryRootFolder().startsWith(qEnvironmentVariable("XDG_DATA_HOME")));
        QDir(HistoryRootFolder()).removeRecursively();
        QFile::remove(HistoryRootFolder());
    }
    void TearDown() override
    {
        ChatTest::TearDown();
        QSettings().clear();
        QDir(HistoryRootFolder()).removeRecursively();
        QFile::remove(HistoryRootFolder());
    }

    // Another window takes the activation away from the chat.
    bool LookElsewhere()
    {
        m_elsewhere.show();
        m_elsewhere.activateWindow();
        return WaitUntil([&] { return QApplication::activeWindow() == &m_elsewhere; });
    }

    static bool WaitForAddressLine(const CMessengerDlg* dlg)
    {
        return WaitUntil([&] { return dlg->TalkPanel()->LogLineCount() == 2; });
    }

    static QString TodaysFile(const QString& peer)
    {
        return HistoryFilePath(HistoryRootFolder(), peer, QDate::currentDate());
    }

    QWidget m_elsewhere;
};

struct Notice {
    QWidget* window;
    QString who;
    QString text;
};

// Every notice posted while it lives.
class NoticeRecorder : public QObject {
public:
    NoticeRecorder()
    {
        connect(&ChatNotices::Instance(), &ChatNotices::noticePosted, this,
                [this](QWidget* window, const QString& who, const QString& text) { notices.push_back({window, who, text}); });
    }
    std::vector<Notice> notices;
};

} // namespace

TEST_F(ChatAttentionTest, LinesIntoAnInactiveChatAreCountedNoticedAndKept)
{
    NoticeRecorder recorder;
    const std::vector<Notice>& notices = recorder.notices;
    OpenChat chat = OpenInvitee();
    CMessengerDlg* dlg = chat.dlg;
    ASSERT_TRUE(WaitForAddressLine(dlg));
    // The peer opened this chat: that alone is worth a notice.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].window, dlg);
    EXPECT_EQ(notices[0].who, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(notices[0].text, ChatOpenedNotice());

    ASSERT_TRUE(LookElsewhere());
    ASSERT_TRUE(chat.peer.Send(u"점심 먹었어?", 0));
    ASSERT_TRUE(WaitUntil([&] { return dlg->UnreadLines() == 1; }));
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("대화 (1)"));
    ASSERT_EQ(notices.size(), 2u);
    EXPECT_EQ(notices[1].who, QStringLiteral("127.0.0.1"));
    EXPECT_EQ(notices[1].text, QStringLiteral("점심 먹었어?"));

    // A long text shows only its first words.
    const std::u16string longText = u"오늘 회의는 세 시에 시작합니다 자료는 미리 보내 드릴게요 늦지 않게 와 주세요";
    ASSERT_TRUE(chat.peer.Send(longText, 0));
    ASSERT_TRUE(WaitUntil([&] { return dlg->UnreadLines() == 2; }));
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("대화 (2)"));
    ASSERT_EQ(notices.size(), 3u);
    EXPECT_EQ(notices[2].text, FirstWords(QString::fromStdU16String(longText)));

    // Activating the chat reads it: the count goes, and lines that arrive
    // while it is active are neither counted nor noticed.
    dlg->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return dlg->UnreadLines() == 0; }));
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("대화"));
    ASSERT_TRUE(chat.peer.Send(u"there?", 0));
    ASSERT_TRUE(WaitForLastLine(dlg, QStringLiteral("there?")));
    EXPECT_EQ(dlg->UnreadLines(), 0);
    EXPECT_EQ(notices.size(), 3u);
    // Own lines are kept too.
    QTest::keyClicks(dlg->findChild<QLineEdit*>(QStringLiteral("messageEdit")), QStringLiteral("yes"));
    QTest::keyClick(dlg->findChild<QLineEdit*>(QStringLiteral("messageEdit")), Qt::Key_Return);
    ASSERT_TRUE(WaitForLastLine(dlg, QStringLiteral("yes")));

    // The history holds the conversation lines as the panel shows them: all
    // but the address line.
    const QStringList conversation = LogLines(dlg).mid(1);
    ASSERT_EQ(conversation.size(), 4);
    const QString file = TodaysFile(QStringLiteral("127.0.0.1"));
    EXPECT_TRUE(WaitUntil([&] { return FileLines(file) == conversation; })) << FileLines(file).join('\n').toStdString();
    EXPECT_EQ(ModeOf(file), 0600);
    EXPECT_EQ(ModeOf(QFileInfo(file).path()), 0700);
    EXPECT_EQ(ModeOf(HistoryRootFolder()), 0700);
}

TEST_F(ChatAttentionTest, WithNotificationsAndHistoryOffNothingIsNoticedOrWritten)
{
    ClientSettings::SetShowNotifications(false);
    ClientSettings::SetSaveHistory(false);
    NoticeRecorder recorder;
    OpenChat chat = OpenInvitee();
    ASSERT_TRUE(WaitForAddressLine(chat.dlg));
    ASSERT_TRUE(LookElsewhere());
    ASSERT_TRUE(chat.peer.Send(u"hello", 0));
    // The title still counts what is unread: it never interrupts anyone.
    ASSERT_TRUE(WaitUntil([&] { return chat.dlg->UnreadLines() == 1; }));
    EXPECT_EQ(chat.dlg->windowTitle(), QStringLiteral("대화 (1)"));
    // Closing waits for anything queued for the history files.
    QPointer<CMessengerDlg> dlg = chat.dlg;
    dlg->close();
    ASSERT_TRUE(WaitClosed(dlg));
    EXPECT_TRUE(recorder.notices.empty());
    EXPECT_FALSE(QFileInfo::exists(HistoryRootFolder()));
}

TEST_F(ChatAttentionTest, AHistoryThatCannotBeWrittenIsSaidOnceAndTheChatGoesOn)
{
    // A file where the history folder should be: no folder can be made in it.
    ASSERT_TRUE(QDir().mkpath(QFileInfo(HistoryRootFolder()).path()));
    QFile blocker(HistoryRootFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    OpenChat chat = OpenInvitee();
    CMessengerDlg* dlg = chat.dlg;
    ASSERT_TRUE(WaitForAddressLine(dlg));
    const QString failure = ChatHistory::FailureLine(
        TodaysFile(QStringLiteral("127.0.0.1")) + QStringLiteral(": ") +
        QString::fromStdString(std::generic_category().message(ENOTDIR)));
    ASSERT_TRUE(chat.peer.Send(u"one", 0));
    ASSERT_TRUE(WaitForLastLine(dlg, failure)) << LogLines(dlg).join('\n').toStdString();
    ASSERT_TRUE(chat.peer.Send(u"two", 0));
    ASSERT_TRUE(WaitForLastLine(dlg, QStringLiteral("two")));
    ASSERT_TRUE(chat.peer.Send(u"three", 0));
    ASSERT_TRUE(WaitForLastLine(dlg, QStringLiteral("three")));
    EXPECT_TRUE(dlg->InputOpen());
    EXPECT_EQ(LogLines(dlg).count(failure), 1);
    EXPECT_TRUE(QFileInfo(HistoryRootFolder()).isFile());
}

TEST_F(ChatAttentionTest, TheWindowOpensThePeersHistoryFolder)
{
    FolderCatcher catcher;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "Open");
    OpenChat chat = OpenInvitee();
    CMessengerDlg* dlg = chat.dlg;
    ASSERT_TRUE(WaitForAddressLine(dlg));
    auto* open = dlg->findChild<QAction*>(QStringLiteral("openHistoryFolder"));
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(dlg->contextMenuPolicy(), Qt::ActionsContextMenu);

    // Nothing kept yet: said in the panel, no file manager.
    open->trigger();
    EXPECT_TRUE(WaitForLastLine(dlg, QStringLiteral("아직 저장된 대화 기록이 없습니다.")));
    EXPECT_TRUE(catcher.opened.isEmpty());

    ASSERT_TRUE(chat.peer.Send(u"hi", 0));
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo::exists(TodaysFile(QStringLiteral("127.0.0.1"))); }));
    open->trigger();
    // A click on "대화 기록" painted in the panel's foot does the same.
    CTalkDlg* panel = dlg->TalkPanel();
    QTest::mouseClick(panel, Qt::LeftButton, {}, panel->HistoryArea().center());
    // Elsewhere on the panel it does nothing.
    QTest::mouseClick(panel, Qt::LeftButton, {}, QPoint(panel->width() / 2, 10));
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    ASSERT_EQ(catcher.opened.size(), 2);
    EXPECT_EQ(catcher.opened[0], QUrl::fromLocalFile(HistoryRootFolder() + QStringLiteral("/127.0.0.1")));
    EXPECT_EQ(catcher.opened[1], catcher.opened[0]);
}

TEST(HistoryNames, APeersNameNeverChoosesAPath)
{
    const QString longName(100, QLatin1Char('x'));
    const QString smiley = QStringLiteral("\U0001F600");
    const struct {
        QString peer;
        QString folder;
    } cases[] = {
        {QStringLiteral("민수"), QStringLiteral("민수")},
        {QStringLiteral("  Min  su "), QStringLiteral("Min su")},
        {QStringLiteral("10.0.0.5"), QStringLiteral("10.0.0.5")},
        {QStringLiteral("../../etc/passwd"), QStringLiteral("_._.._etc_passwd")},
        {QStringLiteral(".."), QStringLiteral("_.")},
        {QStringLiteral("."), QStringLiteral("_")},
        {QStringLiteral(".profile"), QStringLiteral("_profile")},
        {QStringLiteral("a\\b/c"), QStringLiteral("a_b_c")},
        {QStringLiteral("tab\x01" "bell\x07"), QStringLiteral("tab_bell_")},
        {QString(), QStringLiteral("_")},
        {longName, longName.left(HISTORY_NAME_MAX)},
        // A character outside the BMP is kept whole or left out whole.
        {QString(HISTORY_NAME_MAX - 1, QLatin1Char('y')) + smiley, QString(HISTORY_NAME_MAX - 1, QLatin1Char('y'))},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(HistoryFolderName(c.peer), c.folder) << c.peer.toStdString();
        const QString path = HistoryFilePath(QStringLiteral("/h"), c.peer, QDate(2024, 3, 9));
        EXPECT_EQ(path, QStringLiteral("/h/") + c.folder + QStringLiteral("/2024-03-09.txt"));
    }
}

TEST(NoticeText, FirstWordsOnOneShortLine)
{
    const QString word(60, QLatin1Char('w'));
    const struct {
        QString text;
        QString shown;
    } cases[] = {
        {QStringLiteral("hello"), QStringLiteral("hello")},
        {QStringLiteral("two\nlines\r\n"), QStringLiteral("two lines")},
        {QStringLiteral("the quick brown fox jumps over the lazy dog and runs away"),
         QStringLiteral("the quick brown fox jumps over the lazy…")},
        {word, word.left(NOTICE_TEXT_MAX) + QStringLiteral("…")},
        {QString(NOTICE_TEXT_MAX - 1, QLatin1Char('z')) + QStringLiteral("\U0001F600 tail"),
         QString(NOTICE_TEXT_MAX - 1, QLatin1Char('z')) + QStringLiteral("…")},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FirstWords(c.text), c.shown) << c.text.toStdString();
}

#include "chat_attention_test.moc"
