// Accounts on the real document with real loopback sockets: sign-up and
// sign-in by SCRAM, the lock after wrong passwords, one entry per account,
// changes, removal, and what bad input leaves behind.

#include "account_client.h"
#include "account_store.h"
#include "quenrow_doc.h"
#include "server_fake_client.h"
#include "test_support.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/socket.h>

namespace {

class AccountServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        QObject::connect(&doc, &CQuenrowDoc::Logged, [this](const QString& line) { log << line; });
        ASSERT_TRUE(doc.OnNewDocument());
        doc.OpenAccountStore(dir.path());
        ASSERT_NE(doc.Accounts(), nullptr);
        port = doc.ListenPort();
    }

    void ExpectStoreIntact()
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(dir.filePath(ACCOUNTS_FILE_NAME));
        ASSERT_TRUE(db.open());
        {
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
            EXPECT_EQ(q.value(0).toString(), QStringLiteral("ok"));
        }
        db.close();
        db = {};
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
    }

    AccountStatus StatusOf(const AccountAnswer& a)
    {
        return a.reply ? a.reply->status : static_cast<AccountStatus>(-1);
    }

    ScopedBoxRecorder boxes;
    QTemporaryDir dir;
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

    const AccountAnswer in = client.SignIn("kim.min-su_1", "비밀 pass");
    ASSERT_EQ(StatusOf(in), AccountStatus::Ok);
    EXPECT_TRUE(in.bProved);
    EXPECT_EQ(in.reply->value, in.sourcePort);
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
    const struct {
        std::u16string id;
        std::u16string nickname;
        AccountStatus expected;
    } cases[] = {
        {u"KIM", u"다른 김", AccountStatus::IdTaken},
        {u"ki", u"김", AccountStatus::IdNotAllowed},
        {u"kim lee", u"김", AccountStatus::IdNotAllowed},
        {u"lee", u"   ", AccountStatus::NameNotAllowed},
        {u"lee", u"이\t씨", AccountStatus::NameNotAllowed},
        {u"lee", u"가나다라마바사아자차카타파하가나다라마바사", AccountStatus::NameNotAllowed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(StatusOf(client.SignUp(c.id, c.nickname, "pw")), c.expected) << QString::fromStdU16String(c.id).toStdString();
    EXPECT_EQ(doc.Accounts()->Count(), 1);
}

TEST_F(AccountServer, WrongPasswordsLockTheIdAndTheLockIsSaidAsSuch)
{
    AccountClient client(port);
    ASSERT_EQ(StatusOf(client.SignUp(u"kim", u"김", "right")), AccountStatus::Ok);
    EXPECT_EQ(StatusOf(client.SignIn("nobody", "right")), AccountStatus::WrongCredentials);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(StatusOf(client.SignIn("kim", "wrong")), AccountStatus::WrongCredentials) << i;
    const AccountAnswer fifth = client.SignIn("KIM", "wrong");
    ASSERT_EQ(StatusOf(fifth), AccountStatus::Locked);
    EXPECT_EQ(fifth.reply->value, 30);
    // Locked even for the right password, and registered nowhere.
    EXPECT_EQ(StatusOf(client.SignIn("kim", "right")), AccountStatus::Locked);
    EXPECT_EQ(doc.UserCount(), 0);
    EXPECT_EQ(log.filter(QStringLiteral("30초 동안 잠급니다")).size(), 1) << log.join('\n').toStdString();
}

TEST_F(AccountServer, ASecondSignInReplacesTheFirstWhichIsToldOnce)
{
    AccountClient first(port), second(port), plain(port);
    ASSERT_EQ(StatusOf(first.SignUp(u"kim", u"김", "pw")), AccountStatus::Ok);
    const AccountAnswer a = first.SignIn("kim", "pw");
    ASSERT_EQ(StatusOf(a), AccountStatus::Ok);
    ASSERT_TRUE(first.ReceivePush());

    // A plain LOGIN beside the account keeps its empty names.
    FakeClient login;
    ASSERT_TRUE(login.Login(port));
    ASSERT_TRUE(first.ReceivePush());

    const AccountAnswer b = second.SignIn("Kim", "pw");
    ASSERT_EQ(StatusOf(b), AccountStatus::Ok);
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
    const AccountAnswer renamed = client.Change("kim", "old", {u"김민수", VerifierFor("new")});
    ASSERT_EQ(StatusOf(renamed), AccountStatus::Ok);
    EXPECT_TRUE(renamed.bProved);
    const auto pushed = client.ReceivePush();
    ASSERT_TRUE(pushed && pushed->size() == 1);
    EXPECT_EQ((*pushed)[0].nickname, u"김민수");

    AccountClient other(port);
    EXPECT_EQ(StatusOf(other.SignIn("kim", "old")), AccountStatus::WrongCredentials);
    EXPECT_EQ(StatusOf(other.SignIn("kim", "new")), AccountStatus::Ok);
    // Name only: the password stays.
    EXPECT_EQ(StatusOf(client.Change("kim", "new", {u"민수", {}})), AccountStatus::Ok);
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
    ASSERT_TRUE(watcher.ReceivePush());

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
    doc.SetRequestTimeout(std::chrono::milliseconds(300));

    ScramClient scram("kim", SecretString("pw"));
    const std::string first = *scram.First();
    const Bytes opening = EncodeAccountOpening(AccountAction::SignIn, u"127.0.0.1", BytesOf(first));
    Bytes oversized = opening;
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
    for (const auto& c : cases) {
        Socket s = ConnectToLoopback(port);
        ASSERT_TRUE(s.SendAll(c.bytes)) << c.what;
        if (c.bClose)
            ::shutdown(s.Fd(), SHUT_WR);
        const auto closed = ReadUntilClosed(s);
        ASSERT_TRUE(closed) << c.what << ": the server kept the connection";
        const auto reply = DecodeAccountReply(*closed);
        EXPECT_TRUE(reply.status != ParseStatus::Ok || reply.value.status != AccountStatus::Ok) << c.what;
    }

    // A client-final replayed on a new exchange proves nothing.
    Socket s = ConnectToLoopback(port);
    auto reply = SendAndRead(s, opening);
    ASSERT_TRUE(reply && reply->status == AccountStatus::Continue);
    const std::string final = *scram.Final(TextOf(reply->payload));
    ASSERT_TRUE(SendAndRead(s, EncodeAccountFrame(BytesOf(final))));
    ScramClient again("kim", SecretString("pw"));
    Socket replay = ConnectToLoopback(port);
    reply = SendAndRead(replay, EncodeAccountOpening(AccountAction::SignIn, u"127.0.0.1", BytesOf(*again.First())));
    ASSERT_TRUE(reply && reply->status == AccountStatus::Continue);
    reply = SendAndRead(replay, EncodeAccountFrame(BytesOf(final)));
    EXPECT_TRUE(!reply || reply->status != AccountStatus::Ok);

    // Only the honest exchange above registered anyone; the rest left no trace.
    EXPECT_EQ(doc.UserCount(), 1);
    EXPECT_TRUE(WaitUntil([&] { return doc.PendingConnections() == 0; }));
    EXPECT_EQ(doc.Accounts()->Count(), 1);
    ExpectStoreIntact();
}

TEST_F(AccountServer, AccountsOnlyClosesPlainLoginsWithoutAReply)
{
    doc.SetAccountsOnly(true);
    FakeClient login;
    const auto reply = login.Login(port);
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->empty());
    EXPECT_EQ(doc.UserCount(), 0);
    AccountClient client(port);
    ASSERT_EQ(StatusOf(client.SignUp(u"kim", u"김", "pw")), AccountStatus::Ok);
    EXPECT_EQ(StatusOf(client.SignIn("kim", "pw")), AccountStatus::Ok);
}

// Out of descriptors, account exchanges that wait on their clients make
// room like any other unfinished exchange: they used to keep theirs until
// their deadline, and a sign-in behind them waited as long.
TEST_F(AccountServer, OutOfDescriptorsHalfOpenAccountExchangesMakeRoomForASignIn)
{
    AccountClient client(port);
    ASSERT_EQ(StatusOf(client.SignUp(u"kim", u"김", "pw")), AccountStatus::Ok);
    doc.SetRequestTimeout(std::chrono::hours(1));
    // The system's limit is reached before any bound of the line's own.
    doc.SetPendingLimits(100000, 100000);
    constexpr int HALF_OPEN = 200;
    // Room for the test's own sockets and half of the server's.
    const ScopedDescriptorLimit few(static_cast<std::size_t>(OpenDescriptors() + HALF_OPEN + HALF_OPEN / 2));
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
    EXPECT_EQ(std::count_if(log.begin(), log.end(), [](const QString& l) { return l.contains("디스크립터가 모자라"); }), 1);
}

TEST(AccountServerWithoutStore, RefusesAccountRequests)
{
    ScopedBoxRecorder boxes;
    CQuenrowDoc doc{0};
    ASSERT_TRUE(doc.OnNewDocument());
    AccountClient client(doc.ListenPort());
    const AccountAnswer a = client.SignUp(u"kim", u"김", "pw");
    ASSERT_TRUE(a.reply);
    EXPECT_EQ(a.reply->status, AccountStatus::Refused);
}

} // namespace
