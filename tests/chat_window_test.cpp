/*
 * Runs real chat windows over loopback and judges them by the records their peer receives, the
 * lines in their panel's log, and their geometry. Most tests open a window through the fixture,
 * wait for the address line as the sign that the chat has begun, and then act as the user with
 * simulated input or as the peer with FakePeer. Tests about the connecting itself start windows
 * directly. Skins are read from the fixture's working directory, so files saved or removed there
 * before a window loads them change what it shows.
 */
#include "chat_invitation.h"
#include "chat_start.h"
#include "chat_lines.h"
#include "chat_support.h"
#include "file_protocol.h"
#include "skin_image.h"
#include "talk_dlg.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QScreen>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <functional>
#include <thread>
#include <poll.h>
#include <sys/socket.h>

namespace {

// Shown when the peer sent CHAT_QUIT; the other text is for a connection that closed without it.
// Both are written out here, so a change of wording in the program fails these tests.
const QString PEER_LEFT = QStringLiteral("상대방이 연결을 끊었습니다.");
const QString CONNECTION_LOST = QStringLiteral("대화 연결이 끊어졌습니다.");

// The port shown is not the base but base + 256, the one for files. Callers add the 256
// themselves, here and in AddressLine.
QString StatusLine(std::int32_t port)
{
    return QStringLiteral("나의 IP : 127.0.0.1, Port : %1").arg(port);
}

QString AddressLine(std::int32_t port)
{
    return QStringLiteral("접속한쪽 IP : 127.0.0.1, Port : %1").arg(port);
}

QSize ShippedSkinSize(int skin)
{
    // Read from the working directory, so it is the same picture the window loads. A missing file
    // gives the size 0 x 0.
    return QImage(SkinFileName(static_cast<std::int16_t>(skin))).size();
}

QLineEdit* EditOf(CMessengerDlg* dlg)
{
    // Widgets are found by object name. After a renaming this returns null, and the tests that use
    // it break.
    return dlg->findChild<QLineEdit*>(QStringLiteral("messageEdit"));
}

QPushButton* ButtonOf(CMessengerDlg* dlg, const char* name)
{
    return dlg->findChild<QPushButton*>(QLatin1String(name));
}

void TypeAndEnter(CMessengerDlg* dlg, const QString& text)
{
    QTest::keyClicks(EditOf(dlg), text);
    QTest::keyClick(EditOf(dlg), Qt::Key_Return);
}

bool WaitForAddressLine(CMessengerDlg* dlg)
{
    // Two lines are the address line and the empty last one. The count must be met exactly, so
    // call this before the peer sends any text: a further line would take the count past 2 and the
    // wait could run out.
    return WaitUntil([&] { return dlg->TalkPanel()->LogLineCount() == 2; });
}

using ChatWindowTest = ChatTest;

// Tests of this fixture run once per role, for behaviour that must not depend on who invited whom.
class ChatRoleTest : public ChatTest, public ::testing::WithParamInterface<int> {};

} // namespace

TEST_F(ChatWindowTest, InviteeSendsHelloAndShowsBothAddressLines)
{
    // A base port beyond 16 bits: the hello carries its low 16 bits.
    OpenChat chat = OpenInvitee(65790);
    // The hello carries 65790 - 65536 = 254, while the window's own status line goes on using the
    // full number, 65790 + 256 = 66046.
    ASSERT_TRUE(chat.hello);
    EXPECT_EQ(*chat.hello, (ChatRecord{u"127.0.0.1", 65790 - 65536}));
    CTalkDlg* panel = chat.dlg->TalkPanel();
    EXPECT_TRUE(WaitUntil([&] { return panel->StatusText() == StatusLine(65790 + 256); }));
    ASSERT_TRUE(WaitForAddressLine(chat.dlg));
    EXPECT_EQ(LogLines(chat.dlg), QStringList{AddressLine(chat.peerBase + 256)});
}

TEST_F(ChatWindowTest, InviterTakesItsPeerFromTheHello)
{
    OpenChat chat = OpenInviter({u"127.0.0.1", 3000});
    CTalkDlg* panel = chat.dlg->TalkPanel();
    ASSERT_TRUE(WaitForAddressLine(chat.dlg));
    EXPECT_EQ(panel->StatusText(), StatusLine(m_inviterBase + 256));
    // The window was opened with its own base as the peer's port. 3000 + 256 shows that the hello
    // has replaced it.
    EXPECT_EQ(LogLines(chat.dlg), QStringList{AddressLine(3256)});
    EXPECT_EQ(chat.dlg->PeerAddress(), (UserEntry{u"", u"", u"127.0.0.1", 3000}));
}

TEST_P(ChatRoleTest, ReceivedTextsAreShownAndCodesSwitchTheSkin)
{
    OpenChat chat = Open(GetParam());
    CMessengerDlg* dlg = chat.dlg;
    ASSERT_TRUE(WaitForAddressLine(dlg));
    QStringList expected = LogTexts(dlg);

    // Records are handled in order, so once "hello" is in the log this one has been dealt with
    // too. The comparison that follows then proves that it added no line.
    ASSERT_TRUE(chat.peer.Send(u"", 0)); // carries nothing
    ASSERT_TRUE(chat.peer.Send(u"hello", 0));
    expected << QStringLiteral("hello");
    ASSERT_TRUE(WaitForLastLine(dlg, QStringLiteral("hello")));
    EXPECT_EQ(LogTexts(dlg), expected);
    // Named by its address (the list knows no name), at the time it came.
    const QString said = LogLines(dlg).last();
    EXPECT_TRUE(said.startsWith(QStringLiteral("127.0.0.1 "))) << said.toStdString();
    // The second word of the line is the time. It has no seconds, so even a fresh line can lie up
    // to 59 seconds back, and the tolerance has to be wider than that.
    const QTime at = QTime::fromString(said.section(QLatin1Char(' '), 1, 1), QStringLiteral("HH:mm"));
    ASSERT_TRUE(at.isValid()) << said.toStdString();
    EXPECT_LE(std::abs(at.secsTo(QTime::currentTime())), 120);

    for (int code = 1; code <= 9; ++code) {
        // An empty text with a skin code only switches the skin.
        const QString text = code == 5 ? QString() : QStringLiteral("skin %1").arg(code);
        ASSERT_TRUE(chat.peer.Send(text.toStdU16String(), static_cast<std::uint16_t>(code)));
        if (!text.isEmpty())
            expected << text;
        // Wait for the skin, not for the text, because code 5 comes without one. By then the text
        // of the same record must be in the log and the window must have the new picture's size.
        ASSERT_TRUE(WaitUntil([&] { return dlg->Skin() == code; })) << code;
        EXPECT_EQ(dlg->size(), ShippedSkinSize(code));
        EXPECT_EQ(LogTexts(dlg), expected);
    }

    // Received text is plain text, never markup.
    const QString markup = QStringLiteral("<b>굵게</b> &lt;i&gt; <img src=x>");
    ASSERT_TRUE(chat.peer.Send(markup.toStdU16String(), 9));
    ASSERT_TRUE(WaitForLastLine(dlg, markup));

    ASSERT_TRUE(chat.peer.Send(u"three", 3));
    // Code 0 is a skin like the others and not "leave it as it is": the window goes back from 3 to
    // 0.
    ASSERT_TRUE(chat.peer.Send(u"zero", 0));
    ASSERT_TRUE(WaitForLastLine(dlg, QStringLiteral("zero")));
    EXPECT_EQ(dlg->Skin(), 0);
    EXPECT_EQ(dlg->size(), ShippedSkinSize(0));
}

TEST_P(ChatRoleTest, TypedTextReachesThePeerOnThisSidesConnection)
{
    OpenChat chat = Open(GetParam());
    ASSERT_TRUE(WaitForAddressLine(chat.dlg));
    TypeAndEnter(chat.dlg, QStringLiteral("ping"));
    // A timeout gives an empty optional, which is unequal to any record, so silence fails the test
    // without a separate check.
    EXPECT_EQ(chat.peer.Next(), (ChatRecord{u"ping", 0}));
}

TEST_P(ChatRoleTest, QuitEndsTheLoopAndLaterRecordsAreNotRead)
{
    OpenChat chat = Open(GetParam());
    ASSERT_TRUE(WaitForAddressLine(chat.dlg));
    ASSERT_TRUE(chat.peer.Send(u"", CHAT_QUIT));
    // Sent right behind the quit, so it can already be waiting on the connection when the loop
    // ends. It must still not reach the log.
    ASSERT_TRUE(chat.peer.Send(u"after", 0));
    ASSERT_TRUE(WaitUntil([&] { return chat.dlg->ReceiveLoopEnded(); }));
    const QStringList lines = LogTexts(chat.dlg);
    EXPECT_EQ(lines.last(), PEER_LEFT);
    EXPECT_EQ(lines.count(PEER_LEFT), 1);
    EXPECT_FALSE(lines.contains(QStringLiteral("after")));
    EXPECT_TRUE(chat.dlg->isVisible()); // only its own quit button closes it
    EXPECT_FALSE(chat.dlg->InputOpen());
}

TEST_P(ChatRoleTest, PeerClosingWithoutQuitShowsTheEndOnce)
{
    OpenChat chat = Open(GetParam());
    ASSERT_TRUE(WaitForAddressLine(chat.dlg));
    const QStringList before = LogLines(chat.dlg);
    // The peer's end goes away without a CHAT_QUIT, as it would in a crash. The window must tell
    // this apart from a quit, add exactly one line and show no message box.
    chat.peer.Connection().Close();
    ASSERT_TRUE(WaitUntil([&] { return chat.dlg->ReceiveLoopEnded(); }));
    EXPECT_EQ(LogLines(chat.dlg), before + QStringList{CONNECTION_LOST});
    EXPECT_FALSE(chat.dlg->InputOpen());
    EXPECT_TRUE(m_boxes->Boxes().empty());
    EXPECT_TRUE(chat.dlg->isVisible());
}

TEST_P(ChatRoleTest, ClosingWhileThePeerKeepsSendingNeitherCrashesNorHangs)
{
    OpenChat chat = Open(GetParam());
    ASSERT_TRUE(WaitForAddressLine(chat.dlg));
    // Texts and skin changes, until the window's end breaks the connection.
    std::thread flood([&peer = chat.peer] {
        // Runs through skins 0 to 9 again and again. The loop has no other end than a failed Send,
        // so it stops only after the window has closed its connection.
        for (std::uint16_t n = 0; peer.Send(u"flood", n % 10); ++n) {
        }
    });
    // Results are kept and checked after the join. Leaving the test early through an ASSERT would
    // destroy a running std::thread, which ends the whole program, and the thread also uses
    // chat.peer, which must outlive it.
    const bool busy = WaitUntil([&] { return chat.dlg->TalkPanel()->LogLineCount() > 30; });
    QTest::mouseClick(ButtonOf(chat.dlg, "quitButton"), Qt::LeftButton);
    const bool closed = WaitClosed(chat.dlg);
    flood.join();
    EXPECT_TRUE(busy);
    EXPECT_TRUE(closed);
}

TEST_P(ChatRoleTest, AnEndedChatTakesNothingAndQuitStillTellsThePeer)
{
    OpenChat chat = Open(GetParam());
    CMessengerDlg* dlg = chat.dlg;
    ASSERT_TRUE(WaitForAddressLine(dlg));
    ASSERT_TRUE(chat.peer.Send(u"", CHAT_QUIT));
    ASSERT_TRUE(WaitForLastLine(dlg, PEER_LEFT));
    const QStringList ended = LogLines(dlg);

    QLineEdit* edit = EditOf(dlg);
    EXPECT_FALSE(edit->isEnabled());
    EXPECT_FALSE(ButtonOf(dlg, "sendButton")->isEnabled());
    EXPECT_FALSE(ButtonOf(dlg, "sendFileButton")->isEnabled());
    EXPECT_TRUE(ButtonOf(dlg, "quitButton")->isEnabled());
    int dialogs = 0;
    // Counts how often the file dialog would open. Returning an empty path stands for a cancelled
    // dialog, so even a wrong call would not block the test.
    dlg->SetFileChooser([&](QWidget*) {
        ++dialogs;
        return QString();
    });
    QFile file(QStringLiteral("offer.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // setText works on a disabled edit while key events do not, so the text must still be "lost?"
    // at the end, without "typed" behind it.
    edit->setText(QStringLiteral("lost?"));
    QTest::keyClicks(edit, QStringLiteral("typed"));
    // Sent to the window and not to the edit, because the window handles these keys too and has to
    // refuse them by itself.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_F3, Qt::Key_F10})
        QTest::keyClick(dlg, key);
    ButtonOf(dlg, "sendButton")->click();
    ButtonOf(dlg, "sendFileButton")->click();
    // Called directly, past any check made on the drag events, so the refusal has to be in the
    // function.
    dlg->OnDropFiles({QFileInfo(file).absoluteFilePath()});

    // Silence can only be shown by waiting for a while. The wait also runs events, so anything
    // queued by the input above would go out and be seen here.
    EXPECT_EQ(chat.peer.Next(std::chrono::milliseconds(300)), std::nullopt);
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(edit->text(), QStringLiteral("lost?")); // nothing was taken from it
    EXPECT_EQ(LogLines(dlg), ended);

    QTest::mouseClick(ButtonOf(dlg, "quitButton"), Qt::LeftButton);
    // The receive loop has ended, but the connection is still open for sending, and the peer
    // learns of the quit as in a running chat.
    EXPECT_EQ(chat.peer.Next(), (ChatRecord{u"", CHAT_QUIT}));
    EXPECT_TRUE(WaitClosed(chat.dlg));
}

TEST_P(ChatRoleTest, OwnLinesShowAtOnceInOrderWithThePeers)
{
    OpenChat chat = Open(GetParam());
    CMessengerDlg* dlg = chat.dlg;
    ASSERT_TRUE(WaitForAddressLine(dlg));
    const QString address = LogLines(dlg).first();

    TypeAndEnter(dlg, QStringLiteral("ping"));
    // Read without waiting in between: the own line must be added by the sending itself and not by
    // an answer from the peer.
    const QStringList afterPing = LogLines(dlg); // at once, before any reply
    ASSERT_EQ(afterPing.size(), 2);
    EXPECT_EQ(afterPing[1], ConversationLine(QStringLiteral("나"), QTime::currentTime(), QStringLiteral("ping")));
    EXPECT_EQ(chat.peer.Next(), (ChatRecord{u"ping", 0}));
    ASSERT_TRUE(chat.peer.Send(u"pong", 0));
    ASSERT_TRUE(WaitForLastLine(dlg, QStringLiteral("pong")));

    // The next record has code 3 and no text, and the list of lines below shows that the own side
    // logged nothing for it.
    QTest::keyClick(EditOf(dlg), Qt::Key_F3); // a skin code alone: no line
    EXPECT_EQ(chat.peer.Next(), (ChatRecord{u"", 3}));
    QTest::keyClicks(EditOf(dlg), QStringLiteral("with skin"));
    QTest::keyClick(EditOf(dlg), Qt::Key_F2);
    EXPECT_EQ(chat.peer.Next(), (ChatRecord{u"with skin", 2}));
    const QString longText(600, QLatin1Char('k'));
    TypeAndEnter(dlg, longText);
    // 600 characters are cut to 511. The log must hold the same cut text, so that the user sees
    // what the peer received.
    EXPECT_EQ(chat.peer.Next(), (ChatRecord{longText.left(511).toStdU16String(), 0}));

    const QStringList lines = LogLines(dlg);
    EXPECT_EQ(LogTexts(dlg), (QStringList{address, QStringLiteral("ping"), QStringLiteral("pong"),
                                          QStringLiteral("with skin"), longText.left(511)}));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("나 ")));
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("127.0.0.1 ")));
    EXPECT_TRUE(lines[3].startsWith(QStringLiteral("나 ")));

    // A long line wraps instead of scrolling sideways.
    auto* log = dlg->TalkPanel()->findChild<QPlainTextEdit*>(QStringLiteral("talkLog"));
    ASSERT_NE(log, nullptr);
    // Lets the pending layout run before the scroll bar is read. A maximum of 0 means that there
    // is nothing to the side to scroll to.
    QCoreApplication::processEvents();
    EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(log->horizontalScrollBar()->maximum(), 0);
}

// The second argument names the runs by role instead of by number.
INSTANTIATE_TEST_SUITE_P(Roles, ChatRoleTest, ::testing::Values(CHAT_ROLE_INVITER, CHAT_ROLE_INVITEE),
                         [](const auto& info) { return info.param == CHAT_ROLE_INVITER ? "Inviter" : "Invitee"; });

TEST_F(ChatWindowTest, OwnLinesCarryTheIdTypedAtLogin)
{
    // Set before the window is opened, since OpenInvitee copies it into the entry it passes on.
    // The spaces around it must not show in the log.
    m_ownId = u" kim ";
    OpenChat chat = OpenInvitee();
    ASSERT_TRUE(WaitForAddressLine(chat.dlg));
    TypeAndEnter(chat.dlg, QStringLiteral("hi"));
    EXPECT_TRUE(LogLines(chat.dlg).last().startsWith(QStringLiteral("kim ")));
    EXPECT_EQ(LogTexts(chat.dlg).last(), QStringLiteral("hi"));
}

TEST_F(ChatWindowTest, KeysSendTheRightRecords)
{
    OpenChat chat = OpenInvitee();
    CMessengerDlg* dlg = chat.dlg;
    QLineEdit* edit = EditOf(dlg);
    const QString longText(600, QLatin1Char('k'));
    struct Case {
        const char* what;
        std::function<void()> keys;
        ChatRecord expected;
    };
    // The cases share one window and one edit line and run in this order. F1 to F9 send the text
    // with that skin's code, F10 with code 0, and an empty text goes out only along with a skin.
    const Case cases[] = {
        {"Enter", [&] { TypeAndEnter(dlg, QStringLiteral("hello")); }, {u"hello", 0}},
        {"keypad Enter", [&] { QTest::keyClicks(edit, QStringLiteral("pad")); QTest::keyClick(edit, Qt::Key_Enter); }, {u"pad", 0}},
        {"F3 on an empty edit", [&] { QTest::keyClick(edit, Qt::Key_F3); }, {u"", 3}},
        {"F1", [&] { QTest::keyClicks(edit, QStringLiteral("one")); QTest::keyClick(edit, Qt::Key_F1); }, {u"one", 1}},
        {"F9", [&] { QTest::keyClicks(edit, QStringLiteral("nine")); QTest::keyClick(edit, Qt::Key_F9); }, {u"nine", 9}},
        {"F10", [&] { QTest::keyClicks(edit, QStringLiteral("ten")); QTest::keyClick(edit, Qt::Key_F10); }, {u"ten", 0}},
        {"600 characters", [&] { TypeAndEnter(dlg, longText); }, {longText.left(511).toStdU16String(), 0}},
        {"Korean",
         [&] {
             // These syllables have no key code of their own, so each is sent as an unknown key
             // that carries its text.
             QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QStringLiteral("안"), {});
             QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QStringLiteral("녕"), {});
             QTest::keyClick(edit, Qt::Key_Return);
         },
         {u"안녕", 0}},
        {"Esc sends nothing and keeps the text",
         [&] {
             // The Return after Esc is what sends the record. Had Esc sent, cleared or closed
             // anything, "esc" with code 0 would not be the next record.
             QTest::keyClicks(edit, QStringLiteral("esc"));
             QTest::keyClick(edit, Qt::Key_Escape);
             QTest::keyClick(edit, Qt::Key_Return);
         },
         {u"esc", 0}},
        {"Enter on a button", [&] { QTest::keyClicks(edit, QStringLiteral("button")); QTest::keyClick(ButtonOf(dlg, "sendButton"), Qt::Key_Return); }, {u"button", 0}},
        {"F2 on the window", [&] { QTest::keyClicks(edit, QStringLiteral("window")); QTest::keyClick(dlg, Qt::Key_F2); }, {u"window", 2}},
    };
    for (const Case& c : cases) {
        c.keys();
        const auto record = chat.peer.Next();
        ASSERT_TRUE(record) << c.what;
        EXPECT_EQ(*record, c.expected) << c.what;
        // The next case types into the same edit, so text left over here would turn up in its
        // record.
        EXPECT_TRUE(edit->text().isEmpty()) << c.what;
    }
    // The keys change the peer's skin, not this window's.
    EXPECT_EQ(dlg->Skin(), 0);
    EXPECT_TRUE(dlg->isVisible());
}

TEST_F(ChatWindowTest, SendButtonSendsTheTextAndQuitTellsThePeerAndCloses)
{
    OpenChat chat = OpenInvitee();
    QTest::keyClicks(EditOf(chat.dlg), QStringLiteral("by button"));
    QTest::mouseClick(ButtonOf(chat.dlg, "sendButton"), Qt::LeftButton);
    EXPECT_EQ(chat.peer.Next(), (ChatRecord{u"by button", 0}));
    // Taken while the window exists, because afterwards chat.dlg is null. The panel is a top-level
    // widget of its own and must be freed along with the window.
    QPointer<CTalkDlg> panel = chat.dlg->TalkPanel();
    QTest::mouseClick(ButtonOf(chat.dlg, "quitButton"), Qt::LeftButton);
    EXPECT_EQ(chat.peer.Next(), (ChatRecord{u"", CHAT_QUIT}));
    EXPECT_TRUE(WaitClosed(chat.dlg));
    EXPECT_TRUE(panel.isNull());
}

TEST_F(ChatWindowTest, DroppedFilesAreOfferedOneByOneInOrder)
{
    OpenChat chat = OpenInvitee();
    QList<QUrl> urls;
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
        QFile file(QString::fromLatin1(name));
        // Opening for writing creates the file, and it is closed at the end of each round. The
        // drop needs real files under absolute paths.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        urls << QUrl::fromLocalFile(QFileInfo(file).absoluteFilePath());
    }
    QMimeData mime;
    mime.setUrls(urls);
    // The two events are sent straight to the window without a real drag. The enter event must be
    // accepted, or a real drag would never lead to a drop.
    QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(chat.dlg, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &mime, Qt::LeftButton, {});
    QApplication::sendEvent(chat.dlg, &drop);

    // An offer carries no file name, so the order can only be seen in what is pending afterwards:
    // the last file, c.txt.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(chat.peer.Next(), (ChatRecord{u"", CHAT_FILE_OFFER})) << i;
    // Every acceptance that follows sends the last one.
    const OfferedFile pending = chat.dlg->PendingFile();
    EXPECT_EQ(pending.name, QStringLiteral("c.txt"));
    EXPECT_EQ(pending.path, urls[2].toLocalFile());
}

TEST_F(ChatWindowTest, FilesTheFileConnectionCannotCarryAreRefused)
{
    OpenChat chat = OpenInvitee();
    struct Case {
        QString name;
        qint64 size; // -1: no such file
        QString refusal; // empty: offered
    };
    // The largest size offered is 2^31 - 1 = 2147483647 bytes, and one byte more is refused. The
    // name of 256 characters belongs to no file, so its length has to be checked before the file
    // is looked for.
    const Case cases[] = {
        {QStringLiteral("under2g.bin"), (qint64(1) << 31) - 1, QString()},
        {QStringLiteral("2g.bin"), qint64(1) << 31, QStringLiteral("2GB 이상인 파일은 보낼 수 없습니다.")},
        {QString(256, QLatin1Char('n')), -1, QStringLiteral("파일 이름이 너무 깁니다.")},
    };
    for (const Case& c : cases) {
        if (c.size >= 0) {
            QFile file(c.name); // sparse: no disk space is used
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(c.size)) << qPrintable(c.name);
        }
        // Boxes are counted per case, so those of the case before must go.
        m_boxes->Clear();
        chat.dlg->OnDropFiles({QDir::current().absoluteFilePath(c.name)});
        // Sent after the drop as a marker. If it is the first record to arrive, no offer went out,
        // which shows a refusal without waiting for a timeout.
        TypeAndEnter(chat.dlg, QStringLiteral("mark"));
        if (c.refusal.isEmpty()) {
            EXPECT_EQ(chat.peer.Next(), (ChatRecord{u"", CHAT_FILE_OFFER})) << qPrintable(c.name);
        }
        EXPECT_EQ(chat.peer.Next(), (ChatRecord{u"mark", 0})) << qPrintable(c.name);
        const auto boxes = m_boxes->Boxes();
        ASSERT_EQ(boxes.size(), c.refusal.isEmpty() ? 0u : 1u) << qPrintable(c.name);
        if (!c.refusal.isEmpty()) {
            EXPECT_EQ(boxes[0].text, c.refusal);
        }
    }
    // A refused file leaves the pending one as it was.
    EXPECT_EQ(chat.dlg->PendingFile().name, QStringLiteral("under2g.bin"));
}

TEST_F(ChatWindowTest, FileButtonOffersTheChosenFileAndCancelChangesNothing)
{
    OpenChat chat = OpenInvitee();
    QFile file(QStringLiteral("chosen.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    const QString path = QFileInfo(file).absoluteFilePath();

    // An empty path means that the dialog was cancelled. The text typed next serves as the marker:
    // it must arrive first, with no offer before it.
    chat.dlg->SetFileChooser([](QWidget*) { return QString(); });
    QTest::mouseClick(ButtonOf(chat.dlg, "sendFileButton"), Qt::LeftButton);
    TypeAndEnter(chat.dlg, QStringLiteral("after cancel"));
    EXPECT_EQ(chat.peer.Next(), (ChatRecord{u"after cancel", 0}));
    EXPECT_TRUE(chat.dlg->PendingFile().path.isEmpty());

    chat.dlg->SetFileChooser([&](QWidget*) { return path; });
    QTest::mouseClick(ButtonOf(chat.dlg, "sendFileButton"), Qt::LeftButton);
    EXPECT_EQ(chat.peer.Next(), (ChatRecord{u"", CHAT_FILE_OFFER}));
    const OfferedFile pending = chat.dlg->PendingFile();
    EXPECT_EQ(pending.name, QStringLiteral("chosen.txt"));
    EXPECT_EQ(pending.path, path);
}

TEST_F(ChatWindowTest, AcceptanceFromThePeerIsLogged)
{
    OpenChat chat = OpenInvitee();
    ASSERT_TRUE(WaitForAddressLine(chat.dlg));
    // Nothing was offered before this, so the test looks only for the log line, wherever it
    // stands.
    ASSERT_TRUE(chat.peer.Send(u"", CHAT_FILE_ACCEPT));
    EXPECT_TRUE(WaitUntil([&] { return LogLines(chat.dlg).contains(QStringLiteral("파일을 전송합니다")); }));
}

TEST_F(ChatWindowTest, LayoutFollowsA300By400Skin)
{
    QImage skin(300, 400, QImage::Format_RGB32);
    skin.fill(qRgb(40, 60, 90));
    QPainter(&skin).fillRect(0, 0, 20, 20, QColor(0, 255, 0));
    // Number 12 is not among the shipped skins, so this picture cannot be mixed up with one of
    // them.
    ASSERT_TRUE(skin.save(QStringLiteral("12.png")));
    OpenChat chat = OpenInvitee();
    CMessengerDlg* dlg = chat.dlg;
    dlg->LoadSkin(12);
    EXPECT_EQ(dlg->Skin(), 12);
    EXPECT_EQ(dlg->size(), QSize(300, 400));
    // The layout is measured from the skin's edges: the edit is at 400 - 50 = 350 and 300 - 10 =
    // 290 wide, the buttons are at 400 - 20 = 380, and quit starts at 300 - 65 = 235.
    EXPECT_EQ(EditOf(dlg)->geometry(), QRect(10, 350, 290, 20));
    EXPECT_EQ(ButtonOf(dlg, "sendButton")->geometry(), QRect(10, 380, 65, 20));
    EXPECT_EQ(ButtonOf(dlg, "sendFileButton")->geometry(), QRect(85, 380, 65, 20));
    EXPECT_EQ(ButtonOf(dlg, "quitButton")->geometry(), QRect(235, 380, 65, 20));
    // The green square covers 0 to 19 both ways. Pixel 19 is the last one cut out, and 20 in the
    // same row is the first of the body.
    EXPECT_FALSE(dlg->mask().contains(QPoint(19, 19)));
    EXPECT_TRUE(dlg->mask().contains(QPoint(20, 19)));

    // A skin that cannot be loaded keeps the picture, also when the peer asks.
    dlg->LoadSkin(13);
    // The text of the record must be shown even though its skin does not exist. Waiting for it
    // also makes sure that the attempt has been made before the skin is checked.
    ASSERT_TRUE(chat.peer.Send(u"no such skin", 14));
    ASSERT_TRUE(WaitForLastLine(dlg, QStringLiteral("no such skin")));
    EXPECT_EQ(dlg->Skin(), 12);
    EXPECT_EQ(dlg->size(), QSize(300, 400));
}

TEST_F(ChatWindowTest, ShippedSkinsAreCutOutAlongPureGreenWithHardEdges)
{
    OpenChat chat = OpenInvitee();
    QSet<QSize> sizes;
    for (int n = 0; n <= 9; ++n) {
        chat.dlg->LoadSkin(static_cast<std::int16_t>(n));
        // Converted so that each pixel is opaque and compares equal to qRgb(0, 255, 0) exactly
        // when its colour is pure green.
        const QImage skin = QImage(SkinFileName(static_cast<std::int16_t>(n))).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(chat.dlg->size(), skin.size());
        sizes.insert(skin.size());
        // Paint the window's mask and compare it with the picture's green.
        QImage shape(skin.size(), QImage::Format_RGB32);
        shape.fill(Qt::white);
        {
            // Painting through the mask turns the window's area black and leaves the cut-out parts
            // white. The painter has its own block because it must be finished before the pixels
            // are read.
            QPainter p(&shape);
            p.setClipRegion(chat.dlg->mask());
            p.fillRect(shape.rect(), Qt::black);
        }
        int green = 0;
        for (int y = 0; y < skin.height(); ++y)
            for (int x = 0; x < skin.width(); ++x) {
                const QRgb c = skin.pixel(x, y);
                const bool key = c == qRgb(0, 255, 0);
                green += key;
                // Checked both ways: each green pixel is cut out, and no other pixel is.
                ASSERT_EQ(shape.pixel(x, y) == qRgb(255, 255, 255), key) << n << ": " << x << "," << y;
                // Beside the key, no pixel is half green: that would show as a fringe.
                if (!key && x > 0 && skin.pixel(x - 1, y) == qRgb(0, 255, 0)) {
                    // Looks at the pixel to the right of a green one. A colour of (0, 200, 0) is
                    // greener than its other parts by 200 and fails, while (90, 180, 80) gives 90
                    // and passes.
                    ASSERT_LT(qGreen(c) - std::max(qRed(c), qBlue(c)), 100) << n << ": " << x << "," << y;
                }
            }
        // Without any green the comparison above would hold for a plain rectangle, so each skin
        // must have some.
        EXPECT_GT(green, 0) << n;
        // The controls sit on the body.
        EXPECT_TRUE(chat.dlg->mask().contains(QPoint(15, skin.height() - 40))) << n;
    }
    EXPECT_GT(sizes.size(), 5); // a skin switch visibly resizes
}

TEST_F(ChatWindowTest, WithoutAnySkinFileABuiltInSkinKeepsTheWindowUsable)
{
    // Removed before the window opens, as that is when it loads its first skin. talk.png stays,
    // since only the chat window's own picture is tested here.
    for (int n = 0; n <= 9; ++n)
        QFile::remove(SkinFileName(static_cast<std::int16_t>(n)));
    OpenChat chat = OpenInvitee();
    const QSize plain = PlainChatSkin().size();
    EXPECT_EQ(chat.dlg->size(), plain);
    EXPECT_EQ(chat.dlg->Skin(), 0);
    // The built-in picture follows the same layout rule as a loaded one, 50 above the bottom and
    // 10 in from the left. The edit must also lie inside the mask, or it could not be used.
    EXPECT_EQ(EditOf(chat.dlg)->geometry(), QRect(10, plain.height() - 50, plain.width() - 10, 20));
    EXPECT_TRUE(chat.dlg->mask().contains(EditOf(chat.dlg)->geometry().center()));
}

TEST_F(ChatWindowTest, ASkinTooLargeOrNotAPngIsNotUsedAndToldOnce)
{
    QImage huge(5500, 5500, QImage::Format_RGB32);
    huge.fill(Qt::red);
    ASSERT_TRUE(huge.save(SkinFileName(5), "PNG"));
    QImage small(40, 40, QImage::Format_RGB32);
    small.fill(Qt::red);
    ASSERT_TRUE(small.save(SkinFileName(6), "JPG")); // a JPEG under a skin's name
    OpenChat chat = OpenInvitee();
    CMessengerDlg* dlg = chat.dlg;
    ASSERT_TRUE(WaitForAddressLine(dlg));
    // Moves away from skin 0 first. Otherwise a window that kept its skin could not be told from
    // one that fell back to the first.
    ASSERT_TRUE(chat.peer.Send(u"three", 3));
    ASSERT_TRUE(WaitUntil([&] { return dlg->Skin() == 3; }));
    // One at a time: of a batch that arrives together only the last skin is tried.
    const std::pair<const char16_t*, std::uint16_t> records[] = {{u"a", 5}, {u"b", 6}, {u"c", 5}, {u"d", 6}};
    for (const auto& [text, code] : records) {
        ASSERT_TRUE(chat.peer.Send(text, code));
        const QString shown = QString::fromStdU16String(text);
        // The next record is sent only when this text is in the log, so that the four bad skins
        // are not taken as one batch.
        ASSERT_TRUE(WaitUntil([&] { return LogTexts(dlg).contains(shown); }));
    }
    // The window keeps the skin it had.
    EXPECT_EQ(dlg->Skin(), 3);
    EXPECT_EQ(dlg->size(), ShippedSkinSize(3));
    const QStringList log = LogLines(dlg);
    // Each bad file was asked for twice but may be named only once. Comparing with a list of one
    // line checks both the count and the reason given.
    EXPECT_EQ(log.filter(QStringLiteral("05.png")),
              QStringList{QStringLiteral("스킨 그림을 쓰지 않습니다 (그림이 2048×2048보다 큽니다): 05.png")});
    EXPECT_EQ(log.filter(QStringLiteral("06.png")),
              QStringList{QStringLiteral("스킨 그림을 쓰지 않습니다 (PNG 그림이 아닙니다): 06.png")});
}

TEST_F(ChatWindowTest, WindowsAndPanelsStayInsideTheAvailableAreaAndCascade)
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    OpenChat first = OpenInvitee();
    OpenChat second = OpenInvitee(41000);
    EXPECT_NE(first.dlg->pos(), second.dlg->pos());
    // The panel is as large as this picture, so its size is the one to expect.
    const QSize talk = QImage(QStringLiteral("talk.png")).size();

    // True when the panel is visible and has the right size, both widgets are inside the available
    // area, and they do not overlap.
    const auto placedWell = [&](CMessengerDlg* dlg) {
        const QRect panel = dlg->TalkPanel()->geometry();
        return dlg->TalkPanel()->isVisible() && panel.size() == talk && area.contains(dlg->geometry())
            && area.contains(panel) && !panel.intersects(dlg->geometry());
    };
    EXPECT_TRUE(WaitUntil([&] { return placedWell(first.dlg) && placedWell(second.dlg); }));

    // Every skin the peer can choose, the tallest and the widest among them;
    // the window is also pushed to the bottom-right corner first.
    for (int code = 1; code <= 9; ++code) {
        // Puts the window's top-left corner 50 pixels from the area's bottom-right one, so most of
        // it hangs outside. The skin switch has to bring it back as well as resize it.
        first.dlg->move(area.bottomRight() - QPoint(50, 50));
        ASSERT_TRUE(first.peer.Send(u"", static_cast<std::uint16_t>(code)));
        ASSERT_TRUE(WaitUntil([&] { return first.dlg->Skin() == code; })) << code;
        EXPECT_EQ(first.dlg->size(), ShippedSkinSize(code));
        // Waited for rather than read at once, because the panel may be placed only after further
        // events.
        EXPECT_TRUE(WaitUntil([&] { return placedWell(first.dlg); })) << code;
    }

    // The panel sits at the window's left where there is room.
    second.dlg->move(area.x() + talk.width() + 10, area.y() + 10);
    EXPECT_TRUE(WaitUntil([&] {
        return second.dlg->TalkPanel()->geometry()
            == QRect(QPoint(second.dlg->x() - talk.width(), second.dlg->y()), talk);
    }));
}

TEST_F(ChatWindowTest, DraggingTheBodyMovesTheWindowAndThePanelFollows)
{
    OpenChat chat = OpenInvitee();
    CMessengerDlg* dlg = chat.dlg;
    CTalkDlg* panel = dlg->TalkPanel();
    dlg->move(400, 200); // room for the panel on its left
    // The press goes to the given widget but the move and the release go to the window, so a press
    // on a child can be checked not to start a drag. As Qt has it for moves, the button that
    // changed is none and the buttons held are the left one.
    const auto drag = [&](QWidget* target, QPoint from, QPoint by) {
        const QPoint global = target->mapToGlobal(from);
        QMouseEvent press(QEvent::MouseButtonPress, from, global, Qt::LeftButton, Qt::LeftButton, {});
        QApplication::sendEvent(target, &press);
        QMouseEvent move(QEvent::MouseMove, from + by, global + by, Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(dlg, &move);
        QMouseEvent release(QEvent::MouseButtonRelease, from + by, global + by, Qt::LeftButton, {}, {});
        QApplication::sendEvent(dlg, &release);
    };

    drag(dlg, QPoint(150, 100), QPoint(20, 30));
    // The window moves by the same distance as the pointer: 400 + 20 and 200 + 30.
    EXPECT_EQ(dlg->pos(), QPoint(420, 230));
    EXPECT_TRUE(WaitUntil([&] { return panel->pos() == QPoint(420 - panel->width(), 230); }));

    // Pressing on the edit line does not drag the window.
    drag(EditOf(dlg), QPoint(5, 5), QPoint(40, 40));
    EXPECT_EQ(dlg->pos(), QPoint(420, 230));

    // A click, then the pointer moving with no button held: nothing follows it.
    const QPoint at(150, 100);
    // Computed while the window is at 420, 230. The events below are built from it, and the press
    // is sent a second time, so it must match the window's position then as well.
    const QPoint global = dlg->mapToGlobal(at);
    QMouseEvent press(QEvent::MouseButtonPress, at, global, Qt::LeftButton, Qt::LeftButton, {});
    QApplication::sendEvent(dlg, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, at, global, Qt::LeftButton, {}, {});
    QApplication::sendEvent(dlg, &release);
    QMouseEvent hover(QEvent::MouseMove, at + QPoint(60, 60), global + QPoint(60, 60), Qt::NoButton, {}, {});
    QApplication::sendEvent(dlg, &hover);
    EXPECT_EQ(dlg->pos(), QPoint(420, 230));

    // A drag whose release went outside the window: the next move without the
    // button ends it.
    QApplication::sendEvent(dlg, &press);
    // The button is still held, so this is a real drag and takes the window from 420 to 450.
    QMouseEvent held(QEvent::MouseMove, at + QPoint(30, 0), global + QPoint(30, 0), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(dlg, &held);
    EXPECT_EQ(dlg->pos(), QPoint(450, 230));
    QMouseEvent away(QEvent::MouseMove, at + QPoint(300, 0), global + QPoint(300, 0), Qt::NoButton, {}, {});
    QApplication::sendEvent(dlg, &away);
    // The button is down again, but no new press came before it. A drag still alive would take the
    // window to 420 + 80 = 500 and 230 + 80 = 310.
    QMouseEvent later(QEvent::MouseMove, at + QPoint(80, 80), global + QPoint(80, 80), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(dlg, &later);
    EXPECT_EQ(dlg->pos(), QPoint(450, 230));
}

TEST_F(ChatWindowTest, TwoChatsAtOnceEachReachOnlyTheirOwnPeer)
{
    // Different own ports make the hellos differ, which shows that each fake peer is connected to
    // the window it was opened with.
    OpenChat a = OpenInvitee(41000);
    OpenChat b = OpenInvitee(42000);
    ASSERT_TRUE(a.hello && b.hello);
    EXPECT_EQ(a.hello->code, 41000);
    EXPECT_EQ(b.hello->code, 42000);

    TypeAndEnter(a.dlg, QStringLiteral("for a"));
    TypeAndEnter(b.dlg, QStringLiteral("for b"));
    EXPECT_EQ(a.peer.Next(), (ChatRecord{u"for a", 0}));
    EXPECT_EQ(b.peer.Next(), (ChatRecord{u"for b", 0}));

    ASSERT_TRUE(a.peer.Send(u"from a", 0));
    ASSERT_TRUE(b.peer.Send(u"from b", 0));
    ASSERT_TRUE(WaitForLastLine(a.dlg, QStringLiteral("from a")));
    ASSERT_TRUE(WaitForLastLine(b.dlg, QStringLiteral("from b")));
    // Checked only after both windows have shown their own line, so a text that had gone to the
    // wrong window has had time to appear.
    EXPECT_FALSE(LogTexts(a.dlg).contains(QStringLiteral("from b")));
    EXPECT_FALSE(LogTexts(b.dlg).contains(QStringLiteral("from a")));

    // Closing one chat leaves the other one's connection alone.
    QTest::mouseClick(ButtonOf(a.dlg, "quitButton"), Qt::LeftButton);
    EXPECT_EQ(a.peer.Next(), (ChatRecord{u"", CHAT_QUIT}));
    ASSERT_TRUE(WaitClosed(a.dlg));
    // Both directions are tried after the other chat has gone, since closing could have harmed
    // either the sending or the receiving.
    TypeAndEnter(b.dlg, QStringLiteral("still here"));
    EXPECT_EQ(b.peer.Next(), (ChatRecord{u"still here", 0}));
    ASSERT_TRUE(b.peer.Send(u"and back", 0));
    EXPECT_TRUE(WaitForLastLine(b.dlg, QStringLiteral("and back")));
}

TEST_F(ChatWindowTest, InviteeKeepsTryingUntilTheInviterListens)
{
    // The inviter opens its chat port only after its invitation went out.
    const std::uint16_t chatPort = FreeLoopbackPort();
    const UserEntry inviter{u"", u"", u"127.0.0.1", chatPort - CHAT_PORT_OFFSET};
    UserEntry self = LOCAL_SELF;
    self.port = 43000;
    QPointer<CMessengerDlg> dlg = ChatWindowThread(CHAT_ROLE_INVITEE, self, inviter);
    ASSERT_TRUE(dlg);
    // A refused connect is answered at once; let the window meet one.
    Socket probe = Socket::CreateTcp();
    // Shows that nothing listens on the port yet, so the window's own first attempts are refused
    // in the same way.
    ASSERT_FALSE(probe.Connect(LoopbackAddress(chatPort)));
    // The condition is never true, so this simply runs events for 150 ms and gives the window time
    // to fail and try again.
    WaitUntil([] { return false; }, std::chrono::milliseconds(150));
    std::optional<Socket> listener = TryListen(chatPort);
    ASSERT_TRUE(listener);
    listener->SetTimeouts(std::chrono::seconds(20), std::chrono::seconds(20));
    FakePeer peer(listener->Accept());
    EXPECT_EQ(peer.Next(), (ChatRecord{u"127.0.0.1", 43000}));
    // The refused attempts are an expected part of starting a chat and must not show a box.
    EXPECT_TRUE(m_boxes->Boxes().empty());
}

TEST_F(ChatWindowTest, InviterWaitingForItsPeerCanBeClosed)
{
    const std::uint16_t chatPort = FreeLoopbackPort();
    UserEntry self = LOCAL_SELF;
    self.port = chatPort - CHAT_PORT_OFFSET;
    // The window's own entry also serves as the peer's, since no peer ever arrives to replace it.
    QPointer<CMessengerDlg> dlg = ChatWindowThread(CHAT_ROLE_INVITER, self, self);
    ASSERT_TRUE(dlg);
    EXPECT_TRUE(dlg->isVisible());
    QTest::mouseClick(ButtonOf(dlg, "quitButton"), Qt::LeftButton);
    EXPECT_TRUE(WaitClosed(dlg));
    EXPECT_TRUE(m_boxes->Boxes().empty()); // a wait cut short is no accept() failure
    // The chat port is free again.
    Socket probe = Socket::CreateTcp();
    // The connect must fail. A success would mean that the closed window's listener was still
    // alive.
    EXPECT_FALSE(probe.Connect(LoopbackAddress(chatPort), std::chrono::seconds(2)));
}

TEST_F(ChatWindowTest, InviterSaysItWaitsThenThatThePeerDidNotAnswer)
{
    const std::uint16_t chatPort = FreeLoopbackPort();
    UserEntry self = LOCAL_SELF;
    self.port = chatPort - CHAT_PORT_OFFSET;
    QPointer<CMessengerDlg> dlg = ChatWindowThread(CHAT_ROLE_INVITER, self, self);
    ASSERT_TRUE(dlg);
    CTalkDlg* panel = dlg->TalkPanel();
    EXPECT_EQ(panel->StatusText(), WaitingStatus());
    EXPECT_FALSE(dlg->InputOpen());
    EXPECT_FALSE(EditOf(dlg)->isEnabled());
    EXPECT_TRUE(ButtonOf(dlg, "quitButton")->isEnabled());

    // Called by hand to save waiting for the real limit. It changes only what is shown: the window
    // goes on listening, as the peer served further down proves.
    dlg->OnNoAnswer(); // what CHAT_ANSWER_LIMIT later brings
    EXPECT_EQ(panel->StatusText(), QStringLiteral("상대가 응답하지 않았습니다."));
    EXPECT_EQ(LogLines(dlg), QStringList{NoAnswerLine()});

    // Another machine that works the port out first is closed unread.
    Socket stranger = ConnectToLoopbackFrom(OTHER_MACHINE, chatPort);
    stranger.SetTimeouts(std::chrono::seconds(10), std::chrono::seconds(10));
    std::uint8_t byte = 0;
    const RecvStatus closed = stranger.RecvAll(&byte, 1);
    // Depending on how the other end closed, the read sees either a clean end or an error. Both
    // mean that the stranger was turned away without a byte.
    EXPECT_TRUE(closed == RecvStatus::Closed || closed == RecvStatus::Error);

    // A peer that comes after all is served; the panel then counts the other once.
    FakePeer peer(ConnectToLoopback(chatPort));
    ASSERT_TRUE(peer.Send(u"127.0.0.1", 3000));
    EXPECT_TRUE(WaitUntil([&] { return dlg->InputOpen(); }));
    // Being served replaces the message about the missing answer by the normal status line, and
    // opens the edit that was disabled.
    EXPECT_EQ(panel->StatusText(), StatusLine(self.port + 256));
    EXPECT_TRUE(EditOf(dlg)->isEnabled());
    const QStringList log = LogLines(dlg);
    // Checked with ASSERT, as the next line reads the second entry.
    ASSERT_GE(log.size(), 2);
    EXPECT_EQ(log[1], StrangersRefusedLine(1));
    EXPECT_EQ(log.count(StrangersRefusedLine(1)), 1);
}

TEST_F(ChatWindowTest, InviterWhoseChatPortIsTakenShowsTheBindBoxAndClosesOnlyItself)
{
    // A second invitation of a user whose chat is still open finds the port taken.
    const std::uint16_t chatPort = FreeLoopbackPort();
    UserEntry self = LOCAL_SELF;
    self.port = chatPort - CHAT_PORT_OFFSET;
    QPointer<CMessengerDlg> first = ChatWindowThread(CHAT_ROLE_INVITER, self, self);
    // Has the same port as the first window, which must already hold it; the order of the two
    // calls decides which one fails.
    QPointer<CMessengerDlg> second = ChatWindowThread(CHAT_ROLE_INVITER, self, self);
    ASSERT_TRUE(first);
    EXPECT_TRUE(WaitClosed(second));
    EXPECT_EQ(m_boxes->Count(QStringLiteral("bind()")), 1);
    // The first chat still waits for its peer on the port.
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->isVisible());
    Socket probe = Socket::CreateTcp();
    // A successful connect proves that the first window's listener survived the failure of the
    // second.
    EXPECT_TRUE(probe.Connect(LoopbackAddress(chatPort), std::chrono::seconds(2)));
    probe.Close();
    QTest::mouseClick(ButtonOf(first, "quitButton"), Qt::LeftButton);
    EXPECT_TRUE(WaitClosed(first));
}

TEST_F(ChatWindowTest, InvitationSendsChatRequestAndOpensTheInviterWindow)
{
    // A fake lobby listener whose port leads to a chat port that is free.
    std::optional<Socket> lobby;
    std::int32_t rowPort = 0;
    // Two ports have to be free at once, the lobby's and the chat's, which is 768 + 255 = 1023
    // higher. For chat port 40000 the lobby is at 38977. A new pair is tried when the lobby port
    // cannot be opened.
    for (int attempt = 0; attempt < 100 && !lobby; ++attempt) {
        const std::uint16_t chatPort = FreeLoopbackPort();
        rowPort = chatPort - 768 - CHAT_PORT_OFFSET;
        lobby = TryListen(static_cast<std::uint16_t>(rowPort));
    }
    ASSERT_TRUE(lobby);
    lobby->SetTimeouts(std::chrono::seconds(20), std::chrono::seconds(20));
    const std::int32_t base = ChatBasePort(rowPort);
    ASSERT_EQ(base, rowPort + 768);
    const UserEntry self{u"", u"", u"127.0.0.1", 1234};
    const UserEntry row{u"닉", u"id7", u"127.0.0.1", rowPort};

    QPointer<CMessengerDlg> dlg;
    // The callback is the only way to get at the window, as it is opened inside the call.
    InviteToChat(self, row, [&](QWidget* window) { dlg = qobject_cast<CMessengerDlg*>(window); });
    // The window is open before anything has been sent.
    ASSERT_FALSE(dlg.isNull());

    // The request is sent by this thread's loop: keep it running while reading.
    ASSERT_TRUE(WaitUntil([&] {
        // Asks without waiting whether a connection has arrived. Going straight into Accept would
        // block the thread whose loop has to send the request.
        pollfd p{lobby->Fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    }));
    Socket request = lobby->Accept();
    ASSERT_TRUE(request.Valid());
    Bytes got;
    EXPECT_TRUE(WaitUntil([&] {
        std::uint8_t piece[512];
        const long n = ::recv(request.Fd(), piece, sizeof piece, MSG_DONTWAIT);
        if (n > 0)
            got.insert(got.end(), piece, piece + n);
        // 0 is the end of the stream, so the sender must close after the request, and whatever it
        // sent is then complete. A negative result means nothing has come yet, and the wait goes
        // on.
        return n == 0;
    }));
    // The request names the invited user as in the list, but with the chat's base port in place of
    // the lobby's.
    UserEntry sent = row;
    sent.port = base;
    ASSERT_EQ(got.size(), 392u);
    EXPECT_EQ(Bytes(got.begin(), got.begin() + 4), (Bytes{3, 0, 0, 0}));
    // The port is checked at its fixed place, byte 132, apart from the comparison with
    // EncodeChatRequest. An error made by the encoder itself would otherwise pass unseen.
    EXPECT_EQ(GetInt32(got.data() + 4 + 128), base);
    EXPECT_EQ(got, EncodeChatRequest(sent));
    EXPECT_EQ(dlg->PeerAddress(), sent);

    // The inviter's window listens on base + 255.
    FakePeer invitee(ConnectToLoopback(static_cast<std::uint16_t>(base + CHAT_PORT_OFFSET)));
    ASSERT_TRUE(invitee.Send(u"127.0.0.1", 4321));
    EXPECT_TRUE(WaitForLastLine(dlg, AddressLine(4321 + 256)));
    EXPECT_EQ(dlg->TalkPanel()->StatusText(), StatusLine(base + 256));
}

TEST_F(ChatWindowTest, AFileDroppedOnOneWindowArrivesThroughTheOther)
{
    // Two real windows of one chat. The inviter takes files on its chat
    // port + 1 (base + 256), the invitee on its own port + 256.
    std::uint16_t chatPort = 0;
    for (int attempt = 0; attempt < 100 && !chatPort; ++attempt) {
        const std::uint16_t candidate = FreeLoopbackPort();
        // The port after the chat port must be free as well, for files. Below 65535 the + 1 cannot
        // overflow, and the socket opened as a trial is closed at once, so the window can take the
        // port.
        if (candidate < 65535 && TryListen(static_cast<std::uint16_t>(candidate + 1)))
            chatPort = candidate;
    }
    ASSERT_NE(chatPort, 0);
    const UserEntry inviter{u"", u"", u"127.0.0.1", chatPort - CHAT_PORT_OFFSET};
    // Worked back from a free port, so that this base + 256 is one the window can open for files.
    const UserEntry invitee{u"", u"", u"127.0.0.1", FreeLoopbackPort() - FILE_PORT_OFFSET};
    QPointer<CMessengerDlg> receiving = ChatWindowThread(CHAT_ROLE_INVITER, inviter, inviter);
    QPointer<CMessengerDlg> sending = ChatWindowThread(CHAT_ROLE_INVITEE, invitee, inviter);
    ASSERT_TRUE(WaitForAddressLine(receiving) && WaitForAddressLine(sending));

    // The received copy lands in the working directory: send from elsewhere.
    ASSERT_TRUE(QDir().mkdir(QStringLiteral("outbox")));
    QByteArray content(100000, '\0');
    // The second term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 256 is 1792 + 1, which leaves 1. A block that is lost or out of place therefore changes the
    // content.
    for (int i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>(i * 7 + i / 251);
    QFile source(QStringLiteral("outbox/data.bin"));
    ASSERT_TRUE(source.open(QIODevice::WriteOnly) && source.write(content) == content.size());
    source.close();

    // Nothing else is done by hand: the offer, its acceptance and the transfer follow from the two
    // windows talking to each other.
    sending->OnDropFiles({QFileInfo(source).absoluteFilePath()});
    QFile received(QStringLiteral("data.bin"));
    // The file is not open yet, so its size comes from the file system and is 0 until the copy
    // appears. The content is compared only once the full length is there.
    EXPECT_TRUE(WaitUntil([&] { return received.size() == content.size(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(received.open(QIODevice::ReadOnly));
    EXPECT_EQ(received.readAll(), content);
    EXPECT_TRUE(LogLines(receiving).contains(QStringLiteral("파일 전송 요청이 왔습니다")));
    EXPECT_TRUE(LogLines(sending).contains(QStringLiteral("파일을 전송합니다")));
    EXPECT_TRUE(m_boxes->Boxes().empty());
}
