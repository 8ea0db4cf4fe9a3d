// The login and sign-up dialogs against the real server document on a port
// the system picks: signing up, signing in, what a refusal leaves in the
// dialog, a server without accounts, and an entry taken over elsewhere.

#include "account_change_dlg.h"
#include "account_requests.h"
#include "account_store.h"
#include "list_dlg.h"
#include "lobby_support.h"
#include "quenrow_doc.h"
#include "settings_dlg.h"
#include "sign_up_dlg.h"
#include "talvane_dlg.h"
#include "test_support.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

using Clock = std::chrono::steady_clock;

// New verifiers are stretched this many times (sign-up and a new password).
constexpr int NEW_ITERATIONS = 600000;
// What waits for such a stretching may take on a busy machine (or under a sanitizer).
constexpr std::chrono::seconds STRETCHING_WAIT{60};

// The longest the window thread went without turning its loop while this
// lives, beside how long stretching one new verifier takes here: a step on
// the window thread that stretches a password shows as a pause as long as
// that.
class LoopWatch {
public:
    // Stretching once up front gives a yardstick for this machine, but it holds the calling thread
    // that long. A watch therefore has to be made before the step it measures begins.
    LoopWatch()
    {
        const auto start = Clock::now();
        EXPECT_TRUE(MakeScramVerifier(SecretString("reference"), NEW_ITERATIONS));
        m_stretch = Clock::now() - start;
        // A held loop delivers its timer tick late, so the longest gap between ticks is the
        // longest pause. With a stretching of 300 ms, a gap of 150 ms already fails NeverHeld. The
        // connection ends with m_timer, a member, so no tick reaches a destroyed watch.
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            m_longest = std::max(m_longest, now - m_last);
            m_last = now;
        });
        // Set again right before the timer starts, so that the first gap does not count from the
        // epoch of the clock.
        m_last = Clock::now();
        m_timer.start(5);
    }
    // The loop never stopped for half a stretching.
    bool NeverHeld() const { return m_longest < m_stretch / 2; }
    std::string Figures() const
    {
        using std::chrono::duration_cast;
        using std::chrono::milliseconds;
        return "longest pause " + std::to_string(duration_cast<milliseconds>(m_longest).count()) + " ms, one stretching "
            + std::to_string(duration_cast<milliseconds>(m_stretch).count()) + " ms";
    }

private:
    QTimer m_timer;
    Clock::duration m_stretch{};
    Clock::duration m_longest{};
    Clock::time_point m_last;
};

// The server document and the login dialog live on the same thread. Both get on only while events
// are processed, so the tests wait with WaitUntil and never block on an answer.
class AccountLogin : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(doc.OnNewDocument());
        doc.OpenAccountStore(dir.path());
        // The document was built with port 0, so its real port is known only after OnNewDocument.
        server = QStringLiteral("127.0.0.1:%1").arg(doc.ListenPort());
        dlg.SetServerText(server);
        dlg.show();
    }

    QLineEdit* Edit(QWidget* in, const char* name) { return in->findChild<QLineEdit*>(QLatin1String(name)); }

    // Takes the focus along as a user's typing would. Later checks of the focus thus show where
    // the dialog itself moved it.
    void Type(QLineEdit* edit, const QString& text)
    {
        edit->setFocus();
        edit->setText(text);
    }

    // Fills the sign-up dialog in its tab order and presses Enter.
    CSignUpDlg* SignUp(const QString& id, const QString& nickname, const QString& password, const QString& confirm)
    {
        dlg.findChild<QPushButton*>(QStringLiteral("signUpButton"))->click();
        CSignUpDlg* up = dlg.SignUpDialog();
        EXPECT_TRUE(up && up->isVisible());
        if (!up)
            return nullptr;
        QWidget* order = up->focusWidget();
        EXPECT_EQ(order, Edit(up, "signUpId"));
        for (const char* name : {"signUpNickname", "signUpPassword", "signUpConfirm"}) {
            // The focus chain also holds widgets that Tab skips, so the walk goes on until one
            // accepts the tab key.
            do
                order = order->nextInFocusChain();
            while (!(order->focusPolicy() & Qt::TabFocus));
            EXPECT_EQ(order, Edit(up, name)) << name;
        }
        Type(Edit(up, "signUpId"), id);
        Type(Edit(up, "signUpNickname"), nickname);
        Type(Edit(up, "signUpPassword"), password);
        Type(Edit(up, "signUpConfirm"), confirm);
        QTest::keyClick(Edit(up, "signUpConfirm"), Qt::Key_Return);
        return up;
    }

    // Members are destroyed from the last to the first: the dialog goes before the server, the
    // server before the folder its accounts are in, and the recorder of message boxes outlives
    // them all.
    ScopedBoxRecorder boxes;
    QTemporaryDir dir;
    CQuenrowDoc doc{0};
    QString server;
    CTalvaneDlg dlg;
};

TEST_F(AccountLogin, SignUpSaysWhatIsWrongThenSignsInWithTheAccount)
{
    // The two passwords differ, which the dialog finds by itself: its text is there as soon as the
    // key press returns, with no wait for the server.
    CSignUpDlg* up = SignUp(QStringLiteral("kim"), QStringLiteral("김민수"), QStringLiteral("비밀1"), QStringLiteral("비밀2"));
    ASSERT_TRUE(up);
    EXPECT_EQ(up->StatusText(), QStringLiteral("비밀번호가 서로 다릅니다. 다시 입력하십시오."));
    EXPECT_TRUE(up->isVisible());
    EXPECT_EQ(doc.Accounts()->Count(), 0);

    // Put straight into the store, in capitals, so that the dialog's kim clashes only if the case
    // of an ID is ignored. Nobody signs in with this account, so its keys can stay empty.
    ASSERT_EQ(doc.Accounts()->Create({u"KIM", u"먼저", 4096, std::vector<std::uint8_t>(16, 1), {}, {}, QDateTime::currentDateTimeUtc(), {}}).status,
              CreateResult::Status::Created);
    // Only the confirmation is typed anew. The ID, the nickname and the first password have to be
    // still in the dialog after the refusal.
    Type(Edit(up, "signUpConfirm"), QStringLiteral("비밀1"));
    QTest::keyClick(Edit(up, "signUpConfirm"), Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return up->StatusText() == QStringLiteral("이미 있는 ID입니다. 다른 ID를 고르십시오."); }))
        << up->StatusText().toStdString();
    // The ID is what has to change, so the focus must have moved there from the confirmation
    // field.
    EXPECT_EQ(up->focusWidget(), Edit(up, "signUpId"));

    Type(Edit(up, "signUpId"), QStringLiteral("lee"));
    Type(Edit(up, "signUpConfirm"), QStringLiteral("비밀1"));
    // Cancel while the verifier is being made drops it, and nothing is sent.
    QTest::keyClick(Edit(up, "signUpConfirm"), Qt::Key_Return);
    // Read-only fields show that the work has begun, so the reject below meets it midway. It then
    // only calls off the work: the dialog stays open and can be edited again.
    ASSERT_TRUE(Edit(up, "signUpId")->isReadOnly());
    up->reject();
    EXPECT_TRUE(up->isVisible());
    EXPECT_FALSE(Edit(up, "signUpId")->isReadOnly());
    EXPECT_EQ(up->StatusText(), QString());
    // The condition never holds, so this just turns the loop for 800 ms. A result that came late
    // from the dropped worker would get its chance to make the account before the check below.
    WaitUntil([] { return false; }, std::chrono::milliseconds(800)); // the dropped worker ends meanwhile
    EXPECT_FALSE(doc.Accounts()->Find(u"lee"));

    // Made before the key press, since its constructor holds this thread for a whole stretching
    // and would otherwise count against the dialog.
    LoopWatch watch;
    QTest::keyClick(Edit(up, "signUpConfirm"), Qt::Key_Return);
    // The verifier is being made: the dialog says so and takes nothing new.
    EXPECT_EQ(up->StatusText(), QStringLiteral("가입 정보를 준비하는 중…"));
    EXPECT_TRUE(Edit(up, "signUpId")->isReadOnly());
    // The account is made, then signed in: the login dialog is done.
    ASSERT_TRUE(WaitUntil([&] { return dlg.result() == QDialog::Accepted && !dlg.isVisible(); }, STRETCHING_WAIT));
    // Both stretchings, the verifier's and the proof's, ran beside the loop.
    EXPECT_TRUE(watch.NeverHeld()) << watch.Figures();
    EXPECT_EQ(doc.Accounts()->Find(u"lee")->iterations, NEW_ITERATIONS);
    EXPECT_FALSE(dlg.SignUpDialog());
    EXPECT_EQ(dlg.IdText(), QStringLiteral("lee"));
    // One entry, though two connections may have been made: signing up registers nobody, only the
    // sign-in after it does.
    ASSERT_EQ(doc.UserCount(), 1);
    EXPECT_EQ(doc.Users()[0].id, u"lee");
    EXPECT_EQ(doc.Users()[0].nickname, u"김민수");
    auto session = dlg.TakeSession();
    ASSERT_TRUE(session && session->SignedIn());
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(AccountLogin, ASignUpTheServerRefusesSaysItTakesNoneNow)
{
    // The passwords match this time, so the request gets past the dialog's own check and the
    // refusal comes from the server.
    doc.SetAccountsOnly(true);
    CSignUpDlg* up = SignUp(QStringLiteral("kim"), QStringLiteral("김민수"), QStringLiteral("비밀1"), QStringLiteral("비밀1"));
    ASSERT_TRUE(up);
    ASSERT_TRUE(WaitUntil([&] { return up->StatusText() == QStringLiteral("서버가 지금은 가입을 받지 않습니다."); }))
        << up->StatusText().toStdString();
    EXPECT_TRUE(up->isVisible());
    EXPECT_EQ(doc.Accounts()->Count(), 0);
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(AccountLogin, AWrongPasswordKeepsTheIdAndClearsThePassword)
{
    // The account goes straight into the store with a real verifier, so the wrong and the right
    // password are both tried against the server without a sign-up first.
    const auto verifier = MakeScramVerifier(SecretString("right"));
    ASSERT_TRUE(verifier);
    Account a{u"kim", u"김", verifier->iterations, verifier->salt, verifier->storedKey, verifier->serverKey,
              QDateTime::currentDateTimeUtc(), {}};
    ASSERT_EQ(doc.Accounts()->Create(a).status, CreateResult::Status::Created);

    dlg.SetIdText(QStringLiteral("kim"));
    Type(Edit(&dlg, "passwordEdit"), QStringLiteral("wrong"));
    dlg.accept();
    // The refusal arrives through the event loop, so the box is waited for. The checks after it
    // describe a dialog ready for another try: the ID kept, the password empty and focused, and
    // nobody registered.
    ASSERT_TRUE(WaitUntil([&] { return boxes->Boxes().size() == 1; }));
    EXPECT_EQ(boxes->Boxes()[0].text, QStringLiteral("ID 또는 비밀번호가 틀렸습니다."));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.IdText(), QStringLiteral("kim"));
    EXPECT_TRUE(Edit(&dlg, "passwordEdit")->text().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), Edit(&dlg, "passwordEdit"));
    EXPECT_EQ(doc.UserCount(), 0);

    Type(Edit(&dlg, "passwordEdit"), QStringLiteral("right"));
    dlg.accept();
    ASSERT_TRUE(WaitUntil([&] { return dlg.result() == QDialog::Accepted; }));
    // The password must be gone from the field after a success as well as after a refusal.
    EXPECT_TRUE(Edit(&dlg, "passwordEdit")->text().isEmpty());
    EXPECT_EQ(doc.Users().at(0).nickname, u"김");
}

TEST_F(AccountLogin, AnotherSignInTakesTheEntryAndTheFirstWindowSaysSo)
{
    const auto verifier = MakeScramVerifier(SecretString("pw"));
    Account a{u"kim", u"김", verifier->iterations, verifier->salt, verifier->storedKey, verifier->serverKey,
              QDateTime::currentDateTimeUtc(), {}};
    ASSERT_EQ(doc.Accounts()->Create(a).status, CreateResult::Status::Created);
    const auto serverEnd = ChooseServer(server, nullptr);
    ASSERT_TRUE(serverEnd);

    auto first = std::make_unique<CLobbySession>(*serverEnd, QStringLiteral("kim"));
    first->SignIn(SecretString("pw"));
    ASSERT_TRUE(WaitUntil([&] { return first->LoggedIn(); }));
    // The list dialog owns the session from here on, so it is reached only through list.Session().
    CListDlg list(std::move(first));
    list.OnInitDialog();
    // The session was given just the ID. The nickname is known only to the account, so seeing it
    // here means that the server's list has arrived.
    ASSERT_TRUE(WaitUntil([&] { return list.Session().Self().nickname == u"김"; }));
    EXPECT_EQ(list.OwnName(), QStringLiteral("김 (kim)"));

    // A list without us from another machine says nothing: it is not read.
    {
        // Aims at the port the first session listens on, but from a foreign address. An empty list
        // from the server would mean that our entry is gone, so a status text here would show that
        // the stranger had been believed.
        Socket stranger = ConnectToLoopbackFrom(OTHER_MACHINE, static_cast<std::uint16_t>(list.Session().Self().port));
        ASSERT_TRUE(stranger.SendAll(EncodeUserList(std::vector<UserEntry>{})));
        ASSERT_TRUE(WaitUntil([&] { return PeerClosed(stranger); }));
        // The closed connection alone proves little: the loop turns for another 100 ms so that a
        // list wrongly taken in could still reach the status text.
        WaitUntil([] { return false; }, std::chrono::milliseconds(100));
        EXPECT_EQ(list.StatusText(), QString());
    }

    // Written in capitals, yet the same account. Its entry replaces the first one, so the first
    // window gets a list without itself and the count below stays at 1.
    CLobbySession second(*serverEnd, QStringLiteral("KIM"));
    second.SignIn(SecretString("pw"));
    ASSERT_TRUE(WaitUntil([&] { return second.LoggedIn(); }));
    ASSERT_TRUE(WaitUntil([&] { return list.StatusText() == QStringLiteral("다른 곳에서 로그인했습니다"); }))
        << list.StatusText().toStdString();
    EXPECT_EQ(doc.UserCount(), 1);
    list.done(QDialog::Rejected);
    second.Logout();
    // Lets both logouts finish while the sessions and the server still exist. The result is not
    // checked, as this is only tidying up.
    WaitUntil([&] { return list.Ended() && second.CurrentState() == CLobbySession::State::LoggedOut; });
}

TEST_F(AccountLogin, SettingsChangeTheNameAndPasswordAfterTheCurrentPassword)
{
    const auto verifier = MakeScramVerifier(SecretString("old"));
    Account a{u"kim", u"김", verifier->iterations, verifier->salt, verifier->storedKey, verifier->serverKey,
              QDateTime::currentDateTimeUtc(), {}};
    ASSERT_EQ(doc.Accounts()->Create(a).status, CreateResult::Status::Created);
    auto session = std::make_unique<CLobbySession>(*ChooseServer(server, nullptr), QStringLiteral("kim"));
    session->SignIn(SecretString("old"));
    ASSERT_TRUE(WaitUntil([&] { return session->LoggedIn(); }));
    CListDlg list(std::move(session));
    list.OnInitDialog();
    ASSERT_TRUE(WaitUntil([&] { return list.Session().Self().nickname == u"김"; }));

    list.findChild<QPushButton*>(QStringLiteral("settingsButton"))->click();
    ASSERT_TRUE(list.SettingsDialog());
    list.SettingsDialog()->findChild<QPushButton*>(QStringLiteral("changeAccount"))->click();
    auto* change = list.SettingsDialog()->findChild<CAccountChangeDlg*>();
    ASSERT_TRUE(change);
    EXPECT_EQ(Edit(change, "changeNickname")->text(), QStringLiteral("김"));
    // A new nickname with a wrong current password: the refusal must leave the registered name as
    // it was.
    Type(Edit(change, "currentPassword"), QStringLiteral("wrong"));
    Type(Edit(change, "changeNickname"), QStringLiteral("김민수"));
    change->accept();
    ASSERT_TRUE(WaitUntil([&] { return change->StatusText() == QStringLiteral("ID 또는 비밀번호가 틀렸습니다."); }))
        << change->StatusText().toStdString();
    EXPECT_EQ(doc.Users().at(0).nickname, u"김");

    // The nickname is not typed again. It is still in its field from the refused try, so this
    // accept changes the name and the password together.
    Type(Edit(change, "currentPassword"), QStringLiteral("old"));
    Type(Edit(change, "newPassword"), QStringLiteral("new"));
    Type(Edit(change, "newConfirm"), QStringLiteral("new"));
    // The dialog may be deleted once it closes, so the wait looks at it through a QPointer, which
    // turns null then, and not through the plain pointer.
    QPointer<CAccountChangeDlg> watched(change);
    LoopWatch watch;
    change->accept();
    ASSERT_TRUE(WaitUntil([&] { return !watched || !watched->isVisible(); }, STRETCHING_WAIT));
    EXPECT_TRUE(watch.NeverHeld()) << watch.Figures();
    // The new name has to come back to the open session by way of the server, not just reach the
    // account store.
    ASSERT_TRUE(WaitUntil([&] { return list.Session().Self().nickname == u"김민수"; }));
    EXPECT_EQ(doc.Users().at(0).nickname, u"김민수");
    // The new password's verifier is stretched as new ones are; the old count still signed in.
    EXPECT_EQ(doc.Accounts()->Find(u"kim")->iterations, NEW_ITERATIONS);
    // Signing in afresh proves that the new password took effect. The client stretches it with the
    // new, higher count, hence the longer wait.
    CLobbySession again(*ChooseServer(server, nullptr), QStringLiteral("kim"));
    again.SignIn(SecretString("new"));
    ASSERT_TRUE(WaitUntil([&] { return again.LoggedIn(); }, STRETCHING_WAIT));
    list.done(QDialog::Rejected);
    again.Logout();
    WaitUntil([&] { return list.Ended() && again.CurrentState() == CLobbySession::State::LoggedOut; });
}

TEST(AccountLoginOldServer, AServerWithoutAccountsIsAskedAboutAndAPlainLoginFollows)
{
    ScopedBoxRecorder boxes;
    FakeLobbyServer old(FakeLobbyServer::Reply::SourcePort, 0);
    ASSERT_TRUE(old.Listening());
    CTalvaneDlg dlg;
    dlg.SetServerText(QStringLiteral("127.0.0.1:%1").arg(old.Port()));
    dlg.SetIdText(QStringLiteral("kim"));
    dlg.findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("pw"));
    dlg.show();

    // The recorder answers the question with no: the login must stop there, with the dialog open
    // and no longer connecting.
    boxes->SetAnswer(false);
    dlg.accept();
    ASSERT_TRUE(WaitUntil([&] { return boxes->Boxes().size() == 1; }));
    EXPECT_TRUE(boxes->Boxes()[0].text.startsWith(QStringLiteral("이 서버는 계정을 지원하지 않습니다")));
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_FALSE(dlg.Connecting());

    // With yes as the answer, the same login goes on without an account.
    boxes->SetAnswer(true);
    dlg.findChild<QLineEdit*>(QStringLiteral("passwordEdit"))->setText(QStringLiteral("pw"));
    dlg.accept();
    ASSERT_TRUE(WaitUntil([&] { return dlg.result() == QDialog::Accepted; }));
    // The plain LOGIN of today: its bytes, and the password nowhere.
    ASSERT_TRUE(old.Settle());
    const auto codes = old.Codes();
    // The codes cover both tries, so a count of one also shows that the declined try sent no
    // LOGIN.
    EXPECT_EQ(std::count(codes.begin(), codes.end(), LOBBY_LOGIN), 1);
    for (const Bytes& r : old.Requests())
        EXPECT_EQ(std::search(r.begin(), r.end(), "pw", "pw" + 2), r.end());
    auto session = dlg.TakeSession();
    ASSERT_TRUE(session);
    // The session is logged in, but not through an account.
    EXPECT_FALSE(session->SignedIn());
    session->Logout();
    WaitUntil([&] { return session->CurrentState() == CLobbySession::State::LoggedOut; });
}

} // namespace
