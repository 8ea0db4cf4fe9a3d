// The pieces of the client's lobby that need no server: the user model, the
// listener's reading of a message, and the login dialog.

#include "lobby_listener.h"
#include "lobby_templates.h"
#include "talvane_dlg.h"
#include "test_support.h"
#include "user_list.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <thread>

namespace {

// FindUser() gives the entry's index, or Count() when there is none: 2 for the two entries here,
// and 0 once the list is cleared.
TEST(UserList, FindsByIpTextAndPortOnly)
{
    CUserList list;
    const UserEntry first{u"별명", u"id1", u"127.0.0.1", 4000};
    ASSERT_TRUE(list.AddUser(first));
    ASSERT_TRUE(list.AddUser({u"", u"", u"127.0.0.2", 4000}));

    struct Case {
        const char* name;
        UserEntry probe;
        std::size_t index; // 2 = not found
    };
    // 4000 + 65536 has the same low 16 bits as 4000, so that row fails if ports are cut to 16 bits
    // before they are compared. The address is compared as text: one trailing blank makes it
    // another user.
    const Case cases[] = {
        {"same ip and port, other names", {u"x", u"y", u"127.0.0.1", 4000}, 0},
        {"second entry", {u"", u"", u"127.0.0.2", 4000}, 1},
        {"other port", {u"", u"", u"127.0.0.1", 4001}, 2},
        {"trailing blank", {u"", u"", u"127.0.0.1 ", 4000}, 2},
        {"port differs only above 16 bits", {u"", u"", u"127.0.0.1", 4000 + 65536}, 2},
        {"empty ip", {u"", u"", u"", 4000}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(list.FindUser(c.probe), c.index);
    }
    EXPECT_FALSE(list.AddUser({u"다른", u"", u"127.0.0.1", 4000}));
    ASSERT_EQ(list.Count(), 2u);
    EXPECT_EQ(list.Entries()[0], first);
    list.Clear();
    EXPECT_EQ(list.FindUser(first), 0u);
    EXPECT_TRUE(list.AddUser(first));
}

// A message over a real connection, fed in the given pieces.
std::optional<ListenerMessage> ReadAfterSending(const Bytes& bytes, std::size_t piece, bool closeAfter)
{
    Socket listener = ListenOnLoopback();
    Socket sender = ConnectToLoopback(*listener.LocalPort());
    Socket receiver = listener.Accept();
    // Sending from a second thread lets the reader start on a message that is still incomplete,
    // rather than find all of it waiting.
    std::thread feed([&] {
        for (std::size_t at = 0; at < bytes.size(); at += piece)
            sender.SendAll(bytes.data() + at, std::min(piece, bytes.size() - at));
        // Ends the stream, so that a reader still missing bytes gives up at once instead of at its
        // 10-second deadline.
        if (closeAfter)
            sender.Shutdown();
    });
    auto message = ReadListenerMessage(receiver, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    // The thread uses the sender and the bytes by reference, so it must end before they go.
    feed.join();
    return message;
}

TEST(ListenerRead, TakesOneWholeMessageWhateverThePieces)
{
    const std::vector<UserEntry> users = {{u"", u"", u"127.0.0.1", 1}, {u"닉", u"id", u"127.0.0.1", 2}};
    Bytes list = EncodeUserList(users);
    list.insert(list.end(), {9, 9, 9}); // nothing after the message is read
    // The list is 8 header bytes, two entries of 388 and 3 extra bytes, 787 in all. Pieces of 1
    // and 3 split the 4-byte code, and pieces of 388 end inside an entry because the header shifts
    // them.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{388}, list.size()}) {
        SCOPED_TRACE(piece);
        // The sender stays open, so the reader has to find the end of the message from its count.
        const auto message = ReadAfterSending(list, piece, false);
        ASSERT_TRUE(message);
        EXPECT_EQ(message->code, LOBBY_USER_LIST);
        EXPECT_EQ(message->users, users);
    }
}

TEST(ListenerRead, RefusesWhatIsIncompleteOrImplausible)
{
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Bytes list = EncodeUserList(std::vector<UserEntry>{{u"", u"", u"127.0.0.1", 1}});
    // The count's low byte comes first, so this reads 0x7FFFFFFF; times 388 bytes an entry it no
    // longer fits in 32 bits.
    Bytes huge = {2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F};
    // A list header announcing one entry too many, with one entry's bytes after it.
    Bytes overCap(8 + 388, 0);
    PutInt32(overCap.data(), LOBBY_USER_LIST);
    PutInt32(overCap.data() + 4, MAX_LIST_ENTRIES + 1);
    const Case cases[] = {
        {"nothing", {}},
        {"half a code", {2, 0}},
        {"list without count", {2, 0, 0, 0}},
        {"list one byte short", Bytes(list.begin(), list.end() - 1)},
        {"count 2^31-1", huge},
        {"count above the cap, bytes following", overCap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ReadAfterSending(c.bytes, 64, true));
    }
}

TEST(LoginDialog, SignUpDoesNothingOkLogsInEscStopsThenCancels)
{
    CTalvaneDlg dlg;
    dlg.show();
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Talvane"));
    auto* ok = dlg.findChild<QPushButton*>(QStringLiteral("okButton"));
    auto* signUp = dlg.findChild<QPushButton*>(QStringLiteral("signUpButton"));
    auto* password = dlg.findChild<QLineEdit*>(QStringLiteral("passwordEdit"));
    // Stops here if a widget is missing, before the pointers are used.
    ASSERT_TRUE(ok && signUp && password && dlg.findChild<QLineEdit*>(QStringLiteral("idEdit")));
    EXPECT_TRUE(ok->isDefault());
    EXPECT_EQ(signUp->text(), QStringLiteral("가입하기"));
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(signUp->geometry(), DluRect(7, 95, 118, 16));

    signUp->click();
    EXPECT_TRUE(dlg.isVisible());
    // QDialog::Rejected is 0 too, so the result alone can't tell an untouched dialog from a
    // cancelled one; the visibility checks do.
    EXPECT_EQ(dlg.result(), 0);

    // Enter in a field presses OK, which starts LOGIN with the dialog up;
    // Esc stops it, and then cancels the dialog.
    QTest::keyClick(password, Qt::Key_Return);
    EXPECT_TRUE(dlg.Connecting());
    EXPECT_TRUE(dlg.isVisible());
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(dlg.Connecting());
    EXPECT_TRUE(dlg.isVisible());
    QTest::keyClick(&dlg, Qt::Key_Escape);
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.result(), QDialog::Rejected);
}

} // namespace
