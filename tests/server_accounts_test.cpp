// Accounts on the real document with real loopback sockets: sign-up and
// sign-in by SCRAM, the lock after wrong passwords, one entry per account,
// changes, removal, and what bad input leaves behind.

#include "account_client.h"
#include "account_store.h"
#include "quenrow_doc.h"
#include "server_fake_client.h"
#include "sign_up_limit.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <sys/socket.h>

namespace {

// Starts a real document on a loopback port and drives its account protocol from client sockets,
// comparing the replies with the user list, the stored accounts, the pushes and the log. One
// fixture opens a healthy store in a temporary directory; another cuts the database file short
// between two documents and tests the choice between restoring and starting empty. A third leaves
// the document out and is itself the host of the exchanges, so a connection can claim any source
// address. The usual path is a sign-up that creates the account, then a sign-in that proves the
// password and enters the lobby. Pushes queue up on a signed-in client, so tests read the earlier
// ones before they check the next.
AccountStatus StatusOf(const AccountAnswer& a)
{
    return a.reply ? a.reply->status : static_cast<AccountStatus>(-1);
}

class AccountServer : public ::testing::Test {
protected:
    // The order matters: the log is connected before the document starts so that startup lines are
    // kept, and the port is read only once the document listens. The ASSERTs stop a test early
    // when the store did not open, since the tests dereference Accounts() without asking again.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QObject::connect(&doc, &CQuenrowDoc::Logged, [this](const QString& line) { log << line; });
        ASSERT_TRUE(doc.OnNewDocument());
        doc.OpenAccountStore(dir.path());
        ASSERT_NE(doc.Accounts(), nullptr);
        port = doc.ListenPort();
    }

    // Opens the database file a second time, under its own connection name, and lets SQLite check
    // its structure. Call it once the exchanges have ended, as
    // BadInputLeavesRegistryAndDatabaseIntact does by waiting for zero pending connections first.
    void ExpectStoreIntact()
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(dir.filePath(ACCOUNTS_FILE_NAME));
        ASSERT_TRUE(db.open());
        {
            // The query lives in its own block because Qt needs queries and database handles gone
            // before removeDatabase; that is also why db is reset to an empty handle below.
            // Otherwise Qt warns that the connection is still in use.
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
            EXPECT_EQ(q.value(0).toString(), QStringLiteral("ok"));
        }
        db.close();
        db = {};
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
    }

    // Hides the free function of the same name inside this fixture's tests. An answer without a
    // reply becomes -1, so a comparison with an expected status fails with a message instead of
    // dereferencing an empty optional.
    AccountStatus StatusOf(const AccountAnswer& a)
    {
        return a.reply ? a.reply->status : static_cast<AccountStatus>(-1);
    }

    // Declared ahead of doc, so it is in place before the document is built and goes away after
    // it.
    ScopedBoxRecorder boxes;
    QTemporaryDir dir;
    // The tests don't rely on a fixed port: the document gets 0 here and ListenPort() tells which
    // port is really in use.
    CQuenrowDoc doc{0};
    QStringList log;
    std::uint16_t port = 0;
};

TEST_F(AccountServer, SignUpThenSignInRegistersTheAccountsNames)
{
    AccountClient client(port);
    EXPECT_EQ(StatusOf(client.SignUp(u"Kim.Min-su_1", u"  김민수 ", "비밀 pass")), AccountStatus::Ok);
    // Signed up is not signed in.
    EXPECT_EQ(doc.UserCount(), 0);

    // The ID is typed in lower case here and in upper case for Find below; both must reach the
    // account that was created as "Kim.Min-su_1".
    const AccountAnswer in = client.SignIn("kim.min-su_1", "비밀 pass");
    ASSERT_EQ(StatusOf(in), AccountStatus::Ok);
    EXPECT_TRUE(in.bProved);
    // An Ok sign-in carries in value the source port of the connection, as the server saw it. That
    // port is also part of the lobby entry, so the expected entry can be built from it.
    EXPECT_EQ(in.reply->value, in.sourcePort);
    // The entry shows the nickname without the spaces around it and the ID in the spelling of the
    // sign-up, not the one typed at sign-in.
    const UserEntry expected{u"김민수", u"Kim.Min-su_1", u"127.0.0.1", in.sourcePort};
    EXPECT_EQ(doc.Users(), std::vector{expected});
    EXPECT_EQ(client.ReceivePush(), std::vector{expected});
    const auto stored = doc.Accounts()->Find(u"KIM.MIN-SU_1");
    ASSERT_TRUE(stored);
    EXPECT_FALSE(stored->lastSignIn.isNull());
    // Nothing of the password is kept: the verifier only.
    EXPECT_EQ(stored->iterations, 4096);
}

TEST_F(AccountServer, SignUpSaysWhatIsWrong)
{
    AccountClient client(port);
    ASSERT_EQ(StatusOf(client.SignUp(u"kim", u"김", "pw")), AccountStatus::Ok);
    // The cases sit at the edges of the rules. "ki" has two letters and fails where "kim" with
    // three passes; the last nickname has 14 + 7 = 21 syllables, one more than the twenty that
    // NicknamesAreStoredComposed gets accepted. Names made of blanks, or holding a tab or an
    // invisible character, are refused too.
    const struct {
        std::u16string id;
        std::u16string nickname;
        AccountStatus expected;
    } cases[] = {
        {u"KIM", u"다른 김", AccountStatus::IdTaken},
        {u"KlM", u"다른 김", AccountStatus::IdTaken}, // reads as "kim" in many fonts
        {u"k1m", u"다른 김", AccountStatus::IdTaken},
        {u"lee", u"이\u200B씨", AccountStatus::NameNotAllowed},
        {u"lee", u"\u3164", AccountStatus::NameNotAllowed},
        {u"ki", u"김", AccountStatus::IdNotAllowed},
        {u"kim lee", u"김", AccountStatus::IdNotAllowed},
        {u"lee", u"   ", AccountStatus::NameNotAllowed},
        {u"lee", u"이\t씨", AccountStatus::NameNotAllowed},
        {u"lee", u"가나다라마바사아자차카타파하가나다라마바사", AccountStatus::NameNotAllowed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusOf(client.SignUp(c.id, c.nickname, "pw")), c.expected) << QString::fromStdU16String(c.id).toStdString();
    // Still the one account from the start: a refused sign-up must not leave a row behind.
    EXPECT_EQ(doc.Accounts()->Count(), 1);
}

TEST_F(AccountServer, RefusesVerifiersNoPasswordMakesAndRepliesLongerThanAFrame)
{
    AccountClient client(port);
    ASSERT_EQ(StatusOf(client.SignUp(u"kim", u"김", "pw")), AccountStatus::Ok);
    // The cases each spoil a fresh copy of this verifier, so a refusal can only come from the one
    // field that was altered.
    const VerifierFields good = VerifierFor("pw");
    const struct {
        const char* what;
        std::function<void(VerifierFields&)> spoil;
    } cases[] = {
        {"salt all zero", [](VerifierFields& v) { v.salt.fill(0); }},
        {"StoredKey all zero", [](VerifierFields& v) { v.storedKey.fill(0); }},
        {"ServerKey all zero", [](VerifierFields& v) { v.serverKey.fill(0); }},
        {"the two keys alike", [](VerifierFields& v) { v.serverKey = v.storedKey; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        VerifierFields v = good;
        c.spoil(v);
        // Sent by hand over a plain socket, because client.SignUp takes a password and derives the
        // verifier itself, which leaves no way to pass a spoiled one.
        Socket s = ConnectToLoopback(port);
        const auto reply = SendAndRead(s, EncodeAccountOpening(AccountAction::SignUp, u"", EncodeSignUp({u"lee", u"이", v})));
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, AccountStatus::Refused);
        // The same bad verifier must be refused on the way through a change as well, even though
        // the current password given is right. The nickname stays empty, so the verifier is the
        // only thing this change asks for.
        ChangeRecord change;
        change.verifier = v;
        EXPECT_EQ(StatusOf(client.Change("kim", "pw", change)), AccountStatus::Refused);
    }
    EXPECT_EQ(doc.Accounts()->Count(), 1);
    EXPECT_EQ(StatusOf(client.SignIn("kim", "pw")), AccountStatus::Ok) << "the old password still holds";

    // A client nonce that fills the frame: the server-first would be longer
    // than 1024 bytes, so the connection closes without a reply.
    const std::string longFirst = "n,,n=kim,r=" + std::string(ACCOUNT_FRAME_MAX - 11, 'x');
    // The prefix "n,,n=kim,r=" is 11 characters long, so the nonce takes the remaining
    // ACCOUNT_FRAME_MAX - 11. The message is thus exactly at the limit and still valid to send;
    // only the answer, which has to repeat the nonce and add to it, would not fit.
    ASSERT_EQ(longFirst.size(), ACCOUNT_FRAME_MAX);
    Socket s = ConnectToLoopback(port);
    ASSERT_TRUE(s.SendAll(EncodeAccountOpening(AccountAction::SignIn, u"127.0.0.1", BytesOf(longFirst))));
    // Two outcomes are told apart here: no value means the server did not close, while a value
    // with zero bytes means it closed without answering.
    const auto closed = ReadUntilClosed(s);
    ASSERT_TRUE(closed) << "the server kept the connection";
    EXPECT_TRUE(closed->empty()) << closed->size() << " bytes came back";
}

TEST_F(AccountServer, NicknamesAreStoredComposed)
{
    AccountClient client(port);
    // 한 and 글 typed as their jamo; twenty of them are forty code points.
    std::u16string twenty;
    // Each pass adds six jamo that compose to two syllables, so ten passes make 60 code points
    // that shrink to 20. The sign-up succeeds only if the length is judged after composing.
    for (int i = 0; i < 10; ++i)
        twenty += u"\u1112\u1161\u11AB\u1100\u1173\u11AF";
    ASSERT_EQ(StatusOf(client.SignUp(u"han", u"\u1112\u1161\u11AB", "pw")), AccountStatus::Ok);
    ASSERT_EQ(StatusOf(client.SignUp(u"geul", twenty, "pw")), AccountStatus::Ok);
    EXPECT_EQ(doc.Accounts()->Find(u"han")->nickname, u"한");
    std::u16string composed;
    for (int i = 0; i < 10; ++i)
        composed += u"한글";
    EXPECT_EQ(doc.Accounts()->Find(u"geul")->nickname, composed);
}

TEST_F(AccountServer, WrongPasswordsLockTheIdAndTheLockIsSaidAsSuch)
{
    AccountClient client(port);
    ASSERT_EQ(StatusOf(client.SignUp(u"kim", u"김", "right")), AccountStatus::Ok);
    // An unknown ID gets the same answer as a wrong password, so the reply doesn't tell whether
    // the account exists. This failure must not count against "kim" either: if it did, the fourth
    // wrong password below would already lock.
    EXPECT_EQ(StatusOf(client.SignIn("nobody", "right")), AccountStatus::WrongCredentials);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(StatusOf(client.SignIn("kim", "wrong")), AccountStatus::WrongCredentials) << i;
    // The fifth failure locks, and it is typed as "KIM" to show that spellings of one ID share one
    // count. The reply's value is the length of the lock in seconds.
    const AccountAnswer fifth = client.SignIn("KIM", "wrong");
    ASSERT_EQ(StatusOf(fifth), AccountStatus::Locked);
    EXPECT_EQ(fifth.reply->value, 30);
    // Locked even for the right password, and registered nowhere.
    EXPECT_EQ(StatusOf(client.SignIn("kim", "right")), AccountStatus::Locked);
    EXPECT_EQ(doc.UserCount(), 0);
    // Exactly one line about the 30-second lock: the attempt made while already locked must not
    // log it again.
    EXPECT_EQ(log.filter(QStringLiteral("30초 동안 잠급니다")).size(), 1) << log.join('\n').toStdString();
}

TEST_F(AccountServer, AGuesserElsewhereDoesNotLockTheUserOut)
{
    AccountClient user(port), guesser(port, u"127.0.0.2");
    ASSERT_EQ(StatusOf(user.SignUp(u"bob", u"밥", "right")), AccountStatus::Ok);
    // Runs one short of the limit, so these failures still get WrongCredentials and the next
    // attempt is the one that locks.
    for (int i = 1; i < CSignInThrottle::FAILURES_TO_LOCK; ++i)
        ASSERT_EQ(StatusOf(guesser.SignIn("bob", "guess")), AccountStatus::WrongCredentials) << i;
    ASSERT_EQ(StatusOf(guesser.SignIn("bob", "guess")), AccountStatus::Locked);
    EXPECT_EQ(StatusOf(guesser.SignIn("bob", "right")), AccountStatus::Locked);

    // The lock belongs to the ID together with the source it was guessed from; the owner at the
    // other address signs in with the ID still locked over there.
    const AccountAnswer in = user.SignIn("bob", "right");
    ASSERT_EQ(StatusOf(in), AccountStatus::Ok);
    EXPECT_TRUE(in.bProved);
    EXPECT_EQ(doc.UserCount(), 1);
}

TEST_F(AccountServer, ASecondSignInReplacesTheFirstWhichIsToldOnce)
{
    AccountClient first(port), second(port), plain(port);
    ASSERT_EQ(StatusOf(first.SignUp(u"kim", u"김", "pw")), AccountStatus::Ok);
    const AccountAnswer a = first.SignIn("kim", "pw");
    ASSERT_EQ(StatusOf(a), AccountStatus::Ok);
    // Takes the push caused by this client's own sign-in off the socket. The plain login below
    // causes another, which is read as well, so that the next push read from first is the one
    // about its replacement.
    ASSERT_TRUE(first.ReceivePush());

    // A plain LOGIN beside the account keeps its empty names.
    FakeClient login;
    ASSERT_TRUE(login.Login(port));
    ASSERT_TRUE(first.ReceivePush());

    const AccountAnswer b = second.SignIn("Kim", "pw");
    ASSERT_EQ(StatusOf(b), AccountStatus::Ok);
    // The plain login now comes first, because the old entry for "kim" is gone and the new one was
    // added at the end. It has the second connection's port, and the ID as stored although "Kim"
    // was typed.
    const std::vector<UserEntry> now = {login.Entry(), UserEntry{u"김", u"kim", u"127.0.0.1", b.sourcePort}};
    EXPECT_EQ(doc.Users(), now);
    EXPECT_EQ(second.ReceivePush(), now);
    // The replaced client gets the list without itself, once.
    EXPECT_EQ(first.ReceivePush(), now);
    EXPECT_EQ(log.filter(QStringLiteral("다른 곳에서 로그인하여")).size(), 1);
}

TEST_F(AccountServer, ChangesAuthenticateFirstAndReachTheLobby)
{
    AccountClient client(port);
    ASSERT_EQ(StatusOf(client.SignUp(u"kim", u"김", "old")), AccountStatus::Ok);
    ASSERT_EQ(StatusOf(client.SignIn("kim", "old")), AccountStatus::Ok);
    ASSERT_TRUE(client.ReceivePush());

    // The wrong password changes nothing.
    EXPECT_EQ(StatusOf(client.Change("kim", "bad", {u"해커", VerifierFor("evil")})), AccountStatus::WrongCredentials);
    // Name and password change in one request, authenticated with the old password. bProved shows
    // that the server proved itself in this exchange too, as it does at a sign-in.
    const AccountAnswer renamed = client.Change("kim", "old", {u"김민수", VerifierFor("new")});
    ASSERT_EQ(StatusOf(renamed), AccountStatus::Ok);
    EXPECT_TRUE(renamed.bProved);
    // The rename reaches the lobby without a new sign-in: the one entry is still there and only
    // its nickname differs.
    const auto pushed = client.ReceivePush();
    ASSERT_TRUE(pushed && pushed->size() == 1);
    EXPECT_EQ((*pushed)[0].nickname, u"김민수");

    AccountClient other(port);
    EXPECT_EQ(StatusOf(other.SignIn("kim", "old")), AccountStatus::WrongCredentials);
    EXPECT_EQ(StatusOf(other.SignIn("kim", "new")), AccountStatus::Ok);
    // Name only: the password stays.
    EXPECT_EQ(StatusOf(client.Change("kim", "new", {u"민수", {}})), AccountStatus::Ok);
    // An empty verifier in the change meant "leave the password alone", so "new" must still work.
    EXPECT_EQ(StatusOf(other.SignIn("kim", "new")), AccountStatus::Ok);
}

TEST_F(AccountServer, ARemovedAccountLeavesTheLobbyAtOnce)
{
    AccountClient client(port), watcher(port);
    ASSERT_EQ(StatusOf(client.SignUp(u"kim", u"김", "pw")), AccountStatus::Ok);
    ASSERT_EQ(StatusOf(watcher.SignUp(u"lee", u"이", "pw")), AccountStatus::Ok);
    ASSERT_EQ(StatusOf(client.SignIn("kim", "pw")), AccountStatus::Ok);
    const AccountAnswer w = watcher.SignIn("lee", "pw");
    ASSERT_EQ(StatusOf(w), AccountStatus::Ok);
    // The watcher signed in last, so this is the list with both users; it has to be read before
    // the removal pushes the shorter one.
    ASSERT_TRUE(watcher.ReceivePush());

    // Removal ignores case like the lookups do. It takes the user out of the lobby as well as out
    // of the store, and those who remain are told.
    EXPECT_TRUE(doc.RemoveAccount(u"KIM"));
    const std::vector<UserEntry> rest = {UserEntry{u"이", u"lee", u"127.0.0.1", w.sourcePort}};
    EXPECT_EQ(doc.Users(), rest);
    EXPECT_EQ(watcher.ReceivePush(), rest);
    EXPECT_EQ(StatusOf(client.SignIn("kim", "pw")), AccountStatus::WrongCredentials);
}

TEST_F(AccountServer, BadInputLeavesRegistryAndDatabaseIntact)
{
    AccountClient client(port);
    ASSERT_EQ(StatusOf(client.SignUp(u"kim", u"김", "pw")), AccountStatus::Ok);
    // The stalled cases end only through this deadline; at 300 ms the test doesn't have to wait
    // long for them.
    doc.SetRequestTimeout(std::chrono::milliseconds(300));

    ScramClient scram("kim", SecretString("pw"));
    // First() is called once and its text is reused for both the malformed variants and the honest
    // exchange below. The same ScramClient must later compute the final message, since that
    // depends on the nonce sent here.
    const std::string first = *scram.First();
    const Bytes opening = EncodeAccountOpening(AccountAction::SignIn, u"127.0.0.1", BytesOf(first));
    Bytes oversized = opening;
    // Claims a payload of 1 << 30 bytes that never follows. The four bytes of this length start at
    // offset 42 and end before 46, so the "stalled" case with its 45 bytes stops one byte short of
    // a complete length.
    PutInt32(oversized.data() + 42, 1 << 30);
    const struct {
        const char* what;
        Bytes bytes;
        bool bClose; // the client's side ends after the bytes
    } cases[] = {
        {"cut short", Prefix(opening, 20), true},
        {"stalled", Prefix(opening, 45), false},
        {"oversized length", oversized, false},
        {"unknown action", [&] { Bytes b = opening; PutInt32(b.data() + 4, 77); return b; }(), false},
        {"garbage SCRAM", EncodeAccountOpening(AccountAction::SignIn, u"", BytesOf("hello, world")), false},
        {"sign-up of the wrong size", EncodeAccountOpening(AccountAction::SignUp, u"", Bytes(200, 0x41)), false},
    };
    // Besides giving no Ok, the server has to end each connection itself. Only "cut short" closes
    // the sending side, and with SHUT_WR alone, so that an answer could still be read.
    for (const auto& c : cases) {
        Socket s = ConnectToLoopback(port);
        ASSERT_TRUE(s.SendAll(c.bytes)) << c.what;
        if (c.bClose)
            ::shutdown(s.Fd(), SHUT_WR);
        const auto closed = ReadUntilClosed(s);
        ASSERT_TRUE(closed) << c.what << ": the server kept the connection";
        const auto reply = DecodeAccountReply(*closed);
        // Both a refusal and a close without a readable reply will do; only a decoded Ok counts as
        // a failure.
        EXPECT_TRUE(reply.status != ParseStatus::Ok || reply.value.status != AccountStatus::Ok) << c.what;
    }

    // A client-final replayed on a new exchange proves nothing.
    Socket s = ConnectToLoopback(port);
    // The honest exchange, run to its end so that there is a valid client-final to replay. It also
    // registers "kim", which is the one user counted below.
    auto reply = SendAndRead(s, opening);
    ASSERT_TRUE(reply && reply->status == AccountStatus::Continue);
    const std::string final = *scram.Final(TextOf(reply->payload));
    ASSERT_TRUE(SendAndRead(s, EncodeAccountFrame(BytesOf(final))));
    // Starts over with a nonce of its own. The recorded proof was computed over the nonces of the
    // first exchange, so it can't match this one even though the password is the same.
    ScramClient again("kim", SecretString("pw"));
    Socket replay = ConnectToLoopback(port);
    reply = SendAndRead(replay, EncodeAccountOpening(AccountAction::SignIn, u"127.0.0.1", BytesOf(*again.First())));
    ASSERT_TRUE(reply && reply->status == AccountStatus::Continue);
    reply = SendAndRead(replay, EncodeAccountFrame(BytesOf(final)));
    EXPECT_TRUE(!reply || reply->status != AccountStatus::Ok);

    // Only the honest exchange above registered anyone; the rest left no trace.
    EXPECT_EQ(doc.UserCount(), 1);
    // The server may still be cleaning up after the client sees the close, so the count is polled
    // instead of read once. The database is checked only after that.
    EXPECT_TRUE(WaitUntil([&] { return doc.PendingConnections() == 0; }));
    EXPECT_EQ(doc.Accounts()->Count(), 1);
    ExpectStoreIntact();
}

TEST_F(AccountServer, AccountsOnlyClosesPlainLoginsWithoutAReply)
{
    AccountClient client(port);
    ASSERT_EQ(StatusOf(client.SignUp(u"kim", u"김", "pw")), AccountStatus::Ok);
    doc.SetAccountsOnly(true);
    FakeClient login;
    const auto reply = login.Login(port);
    // Login gives a value even when nothing came back, and that value must be empty: the
    // connection was closed without a user list.
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->empty());
    EXPECT_EQ(doc.UserCount(), 0);
    EXPECT_EQ(StatusOf(client.SignIn("kim", "pw")), AccountStatus::Ok);
}

TEST_F(AccountServer, SignUpClosesInAccountsOnlyModeAndAtTheCap)
{
    AccountClient client(port);
    doc.SetAccountsOnly(true);
    // Closed: not even a taken or a bad ID is told.
    for (const std::u16string id : {u"kim", u"x"})
        EXPECT_EQ(StatusOf(client.SignUp(id, u"김", "pw")), AccountStatus::Refused);
    EXPECT_EQ(doc.Accounts()->Count(), 0);
    // Sign-up has a switch of its own, so it can be opened again while plain logins stay shut out.
    doc.SetSignUpAllowed(true);
    ASSERT_EQ(StatusOf(client.SignUp(u"kim", u"김", "pw")), AccountStatus::Ok);

    doc.SetAccountsOnly(false);
    // With "kim" already stored, "lee" and "park" fill the three places. The log line is due when
    // the third account is made, not when the fourth is refused.
    doc.SetMaxAccounts(3);
    ASSERT_EQ(StatusOf(client.SignUp(u"lee", u"이", "pw")), AccountStatus::Ok);
    ASSERT_EQ(StatusOf(client.SignUp(u"park", u"박", "pw")), AccountStatus::Ok);
    EXPECT_EQ(log.filter(QStringLiteral("3개가 되어 더는 가입을 받지 않습니다")).size(), 1) << log.join('\n').toStdString();
    EXPECT_EQ(StatusOf(client.SignUp(u"choi", u"최", "pw")), AccountStatus::Refused);
    EXPECT_EQ(doc.Accounts()->Count(), 3);
    // Those who have accounts still sign in.
    EXPECT_EQ(StatusOf(client.SignIn("park", "pw")), AccountStatus::Ok);
    // The cap counts the accounts that exist now, so removing one makes room for "choi", who was
    // refused a moment ago.
    ASSERT_TRUE(doc.RemoveAccount(u"lee"));
    EXPECT_EQ(StatusOf(client.SignUp(u"choi", u"최", "pw")), AccountStatus::Ok);
}

// The exchange alone, on a connection that says it comes from the LAN.
class LanExchange : public ::testing::Test, public IAccountHost {
protected:
    // No document is started here. The fixture implements IAccountHost and hands its own store,
    // throttle and sign-up limit to the exchanges, so what they decide can be checked without a
    // listening server.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_EQ(store.Open(dir.path()).status, OpenResult::Status::Opened);
    }

    // A connection from address whose exchange the server side serves.
    Socket Connect(const char* address)
    {
        // A socket pair has no network address, so the exchange is told one through
        // ConnectionSource. The exchange gets fds[0]; the test gets fds[1] and plays the client on
        // it.
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0)
            return Socket();
        in_addr from{};
        ::inet_pton(AF_INET, address, &from);
        // Ports count up from 40000 with the number of exchanges made so far, so that no two
        // connections of a test have the same source.
        exchanges.push_back(std::make_unique<CAccountExchange>(
            *this, ConnectionSource{from, std::uint16_t(40000 + exchanges.size())}, std::chrono::milliseconds(5000)));
        EXPECT_TRUE(exchanges.back()->Start(Socket(fds[0]), {}));
        return Socket(fds[1]);
    }

    std::optional<AccountStatus> SignUp(const char* from, const std::u16string& id)
    {
        Socket s = Connect(from);
        const Bytes opening = EncodeAccountOpening(AccountAction::SignUp, u"", EncodeSignUp({id, u"누구", VerifierFor("pw")}));
        const auto reply = SendAndRead(s, opening);
        return reply ? std::optional(reply->status) : std::nullopt;
    }

    // Returns the last reply that came. Anything but Continue after the first message ends the
    // exchange there, which is how a lock shows before a proof is sent. No value means that the
    // server didn't answer or that the client couldn't build its final message.
    std::optional<AccountReply> SignIn(const char* from, const std::string& id, const std::string& password)
    {
        Socket s = Connect(from);
        ScramClient scram(id, SecretString(password));
        auto reply = SendAndRead(s, EncodeAccountOpening(AccountAction::SignIn, u"", BytesOf(*scram.First())));
        if (!reply || reply->status != AccountStatus::Continue)
            return reply;
        const auto final = scram.Final(TextOf(reply->payload));
        return final ? SendAndRead(s, EncodeAccountFrame(BytesOf(*final))) : std::nullopt;
    }

    CAccountStore* Accounts() override { return &store; }
    CSignInThrottle& Throttle() override { return throttle; }
    bool SignUpOpen() override { return true; }
    SignUpLimit& SignUps() override { return signUps; }
    int MaxAccounts() override { return MAX_ACCOUNTS; }
    bool MayRegister(in_addr, std::u16string_view) override { return true; }
    // Stands in for the lobby: the tests read from this list whether a sign-in got all the way
    // through.
    void OnSignedIn(UserEntry e, std::u16string) override { signedIn.push_back(std::move(e)); }
    void OnAccountRenamed(const std::u16string&, const std::u16string&) override {}
    // Ended exchanges are not taken out of the vector here; they stay until the fixture is
    // destroyed.
    void OnAccountExchangeEnded(CAccountExchange*) override {}
    void LogAccountEvent(const QString& text) override { log << text; }

    QTemporaryDir dir;
    CAccountStore store;
    CSignInThrottle throttle;
    SignUpLimit signUps;
    std::vector<UserEntry> signedIn;
    QStringList log;
    // Declared last, so it is destroyed first: the exchanges go while the store, the throttle and
    // the limit they reach through the host still exist.
    std::vector<std::unique_ptr<CAccountExchange>> exchanges;
};

TEST_F(LanExchange, OneMachineMakesFiveAccountsAMinute)
{
    // Uses up the minute's allowance with the IDs "flooda", "floodb" and so on. The next sign-up
    // from that address is refused, while another address still has its full share, which gives
    // PER_MINUTE + 1 accounts.
    for (int i = 0; i < SignUpLimit::PER_MINUTE; ++i)
        ASSERT_EQ(SignUp("10.0.0.66", u"flood" + std::u16string(1, u'a' + i)), AccountStatus::Ok) << i;
    EXPECT_EQ(SignUp("10.0.0.66", u"flood-more"), AccountStatus::Refused);
    EXPECT_EQ(SignUp("10.0.0.5", u"bob"), AccountStatus::Ok);
    EXPECT_EQ(store.Count(), SignUpLimit::PER_MINUTE + 1);
}

TEST_F(LanExchange, ASourceGuessingManyIdsIsLockedOutWhileOthersSignIn)
{
    ASSERT_EQ(SignUp("10.0.0.5", u"bob"), AccountStatus::Ok);
    // Each attempt names a different ID, so no single ID collects enough failures to lock. The
    // loop stops one ID short of the limit, and the wrong try for "bob" is the one that locks the
    // whole source.
    for (int i = 1; i < CSignInThrottle::SOURCE_IDS_TO_LOCK; ++i) {
        const auto reply = SignIn("10.0.0.66", "nobody" + std::to_string(i), "pw");
        ASSERT_TRUE(reply && reply->status == AccountStatus::WrongCredentials) << i;
    }
    const auto last = SignIn("10.0.0.66", "bob", "wrong");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->status, AccountStatus::Locked);
    // The reply gives the lock time in whole seconds, so the constant is converted before
    // comparing.
    EXPECT_EQ(last->value, std::chrono::duration_cast<std::chrono::seconds>(CSignInThrottle::SOURCE_LOCK_TIME).count());
    EXPECT_EQ(log.filter(QStringLiteral("10.0.0.66 에서 여러 ID로")).size(), 1) << log.join('\n').toStdString();
    // Even the right password is not tried from there; elsewhere bob gets in.
    const auto locked = SignIn("10.0.0.66", "bob", "pw");
    ASSERT_TRUE(locked);
    EXPECT_EQ(locked->status, AccountStatus::Locked);
    EXPECT_TRUE(signedIn.empty());
    const auto in = SignIn("10.0.0.5", "bob", "pw");
    ASSERT_TRUE(in);
    EXPECT_EQ(in->status, AccountStatus::Ok);
    EXPECT_EQ(signedIn.size(), 1u);
}

// A database whose file broke while the server was down.
class DamagedAccounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        {
            // The block ends the first document and its client before the file is touched, so
            // nothing has the database open when it is cut.
            CQuenrowDoc before{0};
            ASSERT_TRUE(before.OnNewDocument());
            before.OpenAccountStore(dir.path());
            ASSERT_NE(before.Accounts(), nullptr);
            AccountClient client(before.ListenPort());
            // A hundred accounts are meant to outgrow the three pages of 4096 bytes that are kept,
            // so the cut loses some and leaves others to restore.
            for (int i = 0; i < 100; ++i)
                ASSERT_EQ(client.SignUp(Id(i), u"사용자", "pw" + std::to_string(i)).reply->status, AccountStatus::Ok);
        }
        // Cut off: the first pages stay readable.
        ASSERT_TRUE(QFile::resize(dir.filePath(ACCOUNTS_FILE_NAME), 3 * 4096));
        // Both signals are connected before the store is opened, because the damage is found and
        // reported during OpenAccountStore. The tests count on that first change.
        QObject::connect(&doc, &CQuenrowDoc::Logged, [this](const QString& line) { log << line; });
        QObject::connect(&doc, &CQuenrowDoc::accountsStateChanged, [this] { ++changes; });
        ASSERT_TRUE(doc.OnNewDocument());
        doc.OpenAccountStore(dir.path());
        port = doc.ListenPort();
    }

    static std::u16string Id(int i)
    {
        const std::string id = "user" + std::to_string(i);
        return std::u16string(id.begin(), id.end());
    }

    // Until the choice nobody signs up or in; plain LOGINs go on.
    void ExpectClosed()
    {
        // Damaged and "no store" hold together: while the choice is open, Accounts() is null and
        // must not be dereferenced.
        EXPECT_TRUE(doc.AccountsDamaged());
        EXPECT_EQ(doc.Accounts(), nullptr);
        AccountClient client(port);
        for (int i : {0, 1, 99}) {
            const AccountAnswer up = client.SignUp(Id(i), u"누군가", "mine now");
            ASSERT_TRUE(up.reply) << i;
            EXPECT_EQ(up.reply->status, AccountStatus::Refused) << i;
            // Even the password that was right before the damage is refused, and as Refused, not
            // WrongCredentials, so users aren't told that their password is wrong.
            const AccountAnswer in = client.SignIn(QString::fromStdU16String(Id(i)).toStdString(), "pw" + std::to_string(i));
            ASSERT_TRUE(in.reply) << i;
            EXPECT_EQ(in.reply->status, AccountStatus::Refused) << i;
        }
        FakeClient plain;
        EXPECT_TRUE(plain.Login(port));
        EXPECT_EQ(doc.Users(), std::vector{plain.Entry()});
    }

    // The wildcard also finds companion files that carry a further suffix, such as "-wal". The
    // pattern is anchored at the end and allows only the two groups of digits and an optional
    // number, so the result counts database files alone.
    QStringList Aside() const
    {
        // The file itself; what belonged to it went along under its name.
        return QDir(dir.path())
            .entryList({ACCOUNTS_FILE_NAME + ".bad-*"}, QDir::Files)
            .filter(QRegularExpression(QStringLiteral("\\.bad-[0-9]{8}-[0-9]{6}(-[0-9]+)?$")));
    }

    ScopedBoxRecorder boxes;
    QTemporaryDir dir;
    CQuenrowDoc doc{0};
    QStringList log;
    int changes = 0;
    std::uint16_t port = 0;
};

TEST_F(DamagedAccounts, NobodyTakesAnIdUntilTheOperatorRestores)
{
    ExpectClosed();
    EXPECT_EQ(log.filter(QStringLiteral("복구하거나 빈 목록으로 시작할 때까지 가입과 로그인을 받지 않습니다")).size(), 1)
        << log.join('\n').toStdString();
    // Finding the damage moves nothing; the broken file stays in place until the operator has
    // chosen.
    EXPECT_TRUE(Aside().isEmpty());
    EXPECT_EQ(changes, 1);

    ASSERT_TRUE(doc.RestoreAccounts());
    EXPECT_FALSE(doc.AccountsDamaged());
    EXPECT_EQ(changes, 2);
    ASSERT_NE(doc.Accounts(), nullptr);
    // How many accounts survive depends on what the remaining pages hold, so the test asks only
    // for more than none and fewer than 100, then expects the log to name that very number.
    const std::vector<Account> kept = doc.Accounts()->All();
    ASSERT_FALSE(kept.empty());
    EXPECT_LT(kept.size(), 100u);
    EXPECT_EQ(log.filter(QStringLiteral("계정 %1개를 새 파일에 옮겼고").arg(kept.size())).size(), 1)
        << log.join('\n').toStdString();
    EXPECT_EQ(Aside().size(), 1);

    // A restored account keeps its ID and its password.
    const std::u16string id = kept.front().id;
    // Skips the four letters of "user" to get the number back: "user37" gives 37, and with it the
    // password "pw37" from SetUp.
    const int n = std::stoi(std::string(id.begin() + 4, id.end()));
    AccountClient client(port);
    EXPECT_EQ(StatusOf(client.SignUp(id, u"누군가", "mine now")), AccountStatus::IdTaken);
    EXPECT_EQ(StatusOf(client.SignIn(QString::fromStdU16String(id).toStdString(), "pw" + std::to_string(n))),
              AccountStatus::Ok);
    EXPECT_TRUE(boxes->Boxes().empty());
}

TEST_F(DamagedAccounts, OrStartsEmptyWithTheOldFileSetAside)
{
    ExpectClosed();
    ASSERT_TRUE(doc.StartAccountsEmpty());
    EXPECT_FALSE(doc.AccountsDamaged());
    ASSERT_NE(doc.Accounts(), nullptr);
    EXPECT_EQ(doc.Accounts()->Count(), 0);
    ASSERT_EQ(Aside().size(), 1);
    // The file set aside still has its 3 * 4096 = 12288 bytes, so starting empty keeps the damaged
    // data for a later look.
    EXPECT_EQ(QFileInfo(dir.filePath(Aside()[0])).size(), 3 * 4096);
    EXPECT_EQ(log.filter(QStringLiteral("빈 계정 목록으로 시작합니다")).size(), 1) << log.join('\n').toStdString();
    AccountClient client(port);
    EXPECT_EQ(StatusOf(client.SignUp(Id(0), u"새 사람", "new")), AccountStatus::Ok);
    // The choice is made once.
    EXPECT_FALSE(doc.RestoreAccounts());
    // The late RestoreAccounts must not bring old accounts back or drop the one just made.
    EXPECT_EQ(doc.Accounts()->Count(), 1);
}

// Out of descriptors, account exchanges that wait on their clients make
// room like any other unfinished exchange: they used to keep theirs until
// their deadline, and a sign-in behind them waited as long.
TEST_F(AccountServer, OutOfDescriptorsHalfOpenAccountExchangesMakeRoomForASignIn)
{
    AccountClient client(port);
    ASSERT_EQ(StatusOf(client.SignUp(u"kim", u"김", "pw")), AccountStatus::Ok);
    // With an hour to go, no half-open exchange can time out during the test, so room can only
    // come from the server closing some itself.
    doc.SetRequestTimeout(std::chrono::hours(1));
    // The system's limit is reached before any bound of the line's own.
    doc.SetPendingLimits(100000, 100000);
    // Test and server each need a descriptor per connection, 400 for 200 connections. The limit
    // below allows 300 more than are open now, so the server runs out after about half of its
    // share.
    constexpr int HALF_OPEN = 200;
    // Room for the test's own sockets and half of the server's.
    const ScopedDescriptorLimit few(static_cast<std::size_t>(OpenDescriptors() + HALF_OPEN + HALF_OPEN / 2));
    // Ten bytes are too few for an opening, so the server goes on waiting for the rest. The
    // sockets are kept in a vector, because closing them would free the descriptors the test wants
    // used up.
    const Bytes part = Prefix(EncodeAccountOpening(AccountAction::SignIn, u"127.0.0.1", {}), 10);
    std::vector<Socket> halfOpen;
    for (int i = 0; i < HALF_OPEN; ++i) {
        halfOpen.push_back(ConnectToLoopback(port));
        ASSERT_TRUE(halfOpen.back().SendAll(part));
    }
    const AccountAnswer in = client.SignIn("kim", "pw");
    ASSERT_EQ(StatusOf(in), AccountStatus::Ok);
    EXPECT_TRUE(in.bProved);
    EXPECT_EQ(doc.UserCount(), 1);
    // Many exchanges may have to go, but the shortage is logged once, not once per closed
    // connection.
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const QString& l) { return l.contains("디스크립터가 모자라"); }), 1);
}

TEST(AccountServerWithoutStore, RefusesAccountRequests)
{
    ScopedBoxRecorder boxes;
    // OpenAccountStore is not called on this document. The request must still get a proper Refused
    // reply, not a dropped connection.
    CQuenrowDoc doc{0};
    ASSERT_TRUE(doc.OnNewDocument());
    AccountClient client(doc.ListenPort());
    const AccountAnswer a = client.SignUp(u"kim", u"김", "pw");
    ASSERT_TRUE(a.reply);
    EXPECT_EQ(a.reply->status, AccountStatus::Refused);
}

} // namespace
