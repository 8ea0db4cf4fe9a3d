// Accounts against the real Quenrow as a process on the lobby port: what it
// keeps across a restart, which LOGOUTs it takes, the lists it pushes with
// plain and account entries side by side, and bad input on the account code.
// The server's state folder is the test's own (QUENROW_STATE_DIR).

#include "account_client.h"
#include "account_store.h"
#include "lobby_support.h"
#include "process_support.h"
#include "server_fake_client.h"
#include "test_support.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <fstream>
#include <sys/resource.h>
#include <sys/socket.h>

// Failures name the entries, not their bytes.
static void PrintTo(const UserEntry& e, std::ostream* os)
{
    *os << QString::fromStdU16String(e.ip).toStdString() << ':' << e.port << " \""
        << QString::fromStdU16String(e.id).toStdString() << "\" \""
        << QString::fromStdU16String(e.nickname).toStdString() << '"';
}

namespace {

AccountStatus StatusOf(const AccountAnswer& a)
{
    return a.reply ? a.reply->status : static_cast<AccountStatus>(-1);
}

UserEntry AccountEntry(const std::u16string& nickname, const std::u16string& id, const AccountAnswer& in)
{
    return UserEntry{nickname, id, u"127.0.0.1", in.sourcePort};
}

// Files under the folder whose bytes hold the needle.
QStringList FilesHolding(const QString& folder, const QByteArray& needle)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly) && f.readAll().contains(needle))
            found << f.fileName();
    }
    return found;
}

// Sends the bytes from the given loopback address and closes.
bool SendFrom(std::u16string_view from, const Bytes& bytes)
{
    Socket s = Socket::CreateTcp();
    return s.Bind(MakeAddress(from, 0)) && s.Connect(LoopbackAddress(LOBBY_PORT), std::chrono::seconds(5))
        && s.SendAll(bytes);
}

// The process's state letter in /proc: 'T' once it is stopped.
char ProcessState(qint64 pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto end = text.rfind(')');
    return end != std::string::npos && end + 2 < text.size() ? text[end + 2] : '?';
}

class AccountProcess : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid() && QDir(m_dir.path()).mkpath("server")); }

    QString ServerDir() const { return m_dir.filePath("server"); }
    QString Boxes() const { return m_dir.filePath("server-boxes.txt"); }
    std::unique_ptr<Program> Start() { return StartQuenrow(ServerDir(), Boxes()); }

    // Quenrow leaves SIGTERM to the system: ending by it is its normal end.
    void Stop(std::unique_ptr<Program>& quenrow)
    {
        EXPECT_EQ((*quenrow)->state(), QProcess::Running) << "the server ended before it was told to";
        const int code = quenrow->Terminate();
        const bool bySigterm = (*quenrow)->exitStatus() == QProcess::CrashExit && (*quenrow)->exitCode() == SIGTERM;
        EXPECT_TRUE(code == 0 || bySigterm) << "exit code " << (*quenrow)->exitCode();
        quenrow.reset();
    }

    // After the server ended: the database's own check, and how many accounts it holds.
    void ExpectStoreIntact(int nAccounts)
    {
        const QString name = QStringLiteral("check");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(ServerDir() + "/quenrow-state/" + ACCOUNTS_FILE_NAME);
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA integrity_check")) && q.next());
            EXPECT_EQ(q.value(0).toString(), QStringLiteral("ok"));
            ASSERT_TRUE(q.exec(QStringLiteral("SELECT COUNT(*) FROM accounts")) && q.next());
            EXPECT_EQ(q.value(0).toInt(), nAccounts);
        }
        QSqlDatabase::removeDatabase(name);
    }

    QTemporaryDir m_dir;
};

TEST_F(AccountProcess, ARestartKeepsTheAccountAndNoFileHoldsThePassword)
{
    const std::string password = "Pw-재시작-7731";
    auto quenrow = Start();
    ASSERT_TRUE(quenrow);
    AccountClient client(LOBBY_PORT);
    ASSERT_EQ(StatusOf(client.SignUp(u"kim", u"김민수", password)), AccountStatus::Ok);
    const AccountAnswer before = client.SignIn("kim", password);
    ASSERT_EQ(StatusOf(before), AccountStatus::Ok);
    EXPECT_TRUE(before.bProved);
    Stop(quenrow);

    quenrow = Start();
    ASSERT_TRUE(quenrow);
    EXPECT_EQ(StatusOf(client.SignIn("kim", password + "!")), AccountStatus::WrongCredentials);
    const AccountAnswer after = client.SignIn("kim", password);
    ASSERT_EQ(StatusOf(after), AccountStatus::Ok);
    EXPECT_TRUE(after.bProved);
    // The names come from the kept account.
    EXPECT_EQ(client.ReceivePush(), std::vector{AccountEntry(u"김민수", u"kim", after)});
    Stop(quenrow);

    const QByteArray utf8 = QByteArray::fromStdString(password);
    const QString text = QString::fromUtf8(utf8);
    const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    EXPECT_EQ(FilesHolding(m_dir.path(), utf8), QStringList{});
    EXPECT_EQ(FilesHolding(m_dir.path(), utf16), QStringList{});
    ExpectStoreIntact(1);
    EXPECT_EQ(FileLines(Boxes()), QStringList{});
}

TEST_F(AccountProcess, ALogoutFromAnotherAddressRemovesNothing)
{
    auto quenrow = Start();
    ASSERT_TRUE(quenrow);
    AccountClient account(LOBBY_PORT);
    ASSERT_EQ(StatusOf(account.SignUp(u"kim", u"김", "pw")), AccountStatus::Ok);
    const AccountAnswer in = account.SignIn("kim", "pw");
    ASSERT_EQ(StatusOf(in), AccountStatus::Ok);
    FakeClient plain;
    const auto reply = plain.Login(LOBBY_PORT);
    ASSERT_TRUE(reply && reply->size() == LOGIN_REPLY_BYTES);
    ObserverClient watcher;
    ASSERT_TRUE(watcher.Login());
    ASSERT_TRUE(watcher.NextList());

    const UserEntry k = AccountEntry(u"김", u"kim", in), p = plain.Entry();
    const UserEntry w{{}, {}, u"127.0.0.1", watcher.Port()};
    // The foreign ones first: each list after a LOGOUT is the registry as it then stands.
    const struct {
        const char* what;
        UserEntry target;
        std::u16string from;
        std::vector<UserEntry> after;
    } cases[] = {
        {"plain entry, from 127.0.0.2", p, u"127.0.0.2", {k, p, w}},
        {"account entry, from 127.0.0.2", k, u"127.0.0.2", {k, p, w}},
        {"plain entry, from its own address", p, u"127.0.0.1", {k, w}},
        {"account entry, from its own address", k, u"127.0.0.1", {w}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(SendFrom(c.from, EncodeLogout(c.target.ip, c.target.port)));
        EXPECT_EQ(watcher.NextList(), c.after);
    }
    Stop(quenrow);
}

// A connection reset before the server took it leaves the server without its
// source address. The entries a restart brought back know no address they
// were registered from, and such a LOGOUT must not pass for theirs.
TEST_F(AccountProcess, AfterARestartALogoutFromAnUnknownSourceRemovesNothing)
{
    auto quenrow = Start();
    ASSERT_TRUE(quenrow);
    ObserverClient plain;
    ASSERT_TRUE(plain.Login());
    ASSERT_TRUE(plain.NextList());
    AccountClient account(LOBBY_PORT);
    ASSERT_EQ(StatusOf(account.SignUp(u"kim", u"김", "pw")), AccountStatus::Ok);
    const AccountAnswer in = account.SignIn("kim", "pw");
    ASSERT_EQ(StatusOf(in), AccountStatus::Ok);
    const UserEntry p{{}, {}, u"127.0.0.1", plain.Port()}, k = AccountEntry(u"김", u"kim", in);
    ASSERT_EQ(plain.NextList(), (std::vector{p, k}));
    // The registry is saved on a thread of its own: stopped only once it holds both.
    const QString saved = ServerDir() + "/quenrow-state/registry.json";
    ASSERT_TRUE(WaitUntil([&] {
        QFile f(saved);
        return f.open(QIODevice::ReadOnly) && f.readAll().contains("\"port\": " + QByteArray::number(in.sourcePort));
    }));
    Stop(quenrow);
    quenrow = Start();
    ASSERT_TRUE(quenrow);
    EXPECT_EQ(plain.NextList(), (std::vector{p, k}));

    const qint64 pid = (*quenrow)->processId();
    ASSERT_EQ(::kill(static_cast<pid_t>(pid), SIGSTOP), 0);
    EXPECT_TRUE(WaitUntil([&] { return ProcessState(pid) == 'T'; }));
    for (const UserEntry& target : {p, k}) {
        Socket s = Socket::CreateTcp();
        EXPECT_TRUE(s.Bind(MakeAddress(u"127.0.0.2", 0)) && s.Connect(LoopbackAddress(LOBBY_PORT))
                    && s.SendAll(EncodeLogout(target.ip, target.port)));
        const linger reset{1, 0};
        ::setsockopt(s.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    ::kill(static_cast<pid_t>(pid), SIGCONT);

    // Queued behind the two LOGOUTs: the list it gets is the registry after them.
    ObserverClient watcher;
    ASSERT_TRUE(watcher.Login());
    const UserEntry w{{}, {}, u"127.0.0.1", watcher.Port()};
    EXPECT_EQ(watcher.NextList(), (std::vector{p, k, w}));
    // From its own address a restored entry still logs out.
    ASSERT_TRUE(plain.Logout());
    EXPECT_EQ(watcher.NextList(), (std::vector{k, w}));
    Stop(quenrow);
}

TEST_F(AccountProcess, PlainAndAccountEntriesShareOneListWithTheirNames)
{
    auto quenrow = Start();
    ASSERT_TRUE(quenrow);
    AccountClient kim(LOBBY_PORT), lee(LOBBY_PORT);
    ASSERT_EQ(StatusOf(kim.SignUp(u"Kim.M-1", u"김민수", "pw1")), AccountStatus::Ok);
    ASSERT_EQ(StatusOf(lee.SignUp(u"lee_2", u"이 서연 (Seoyeon)", "pw2")), AccountStatus::Ok);
    const AccountAnswer k = kim.SignIn("kim.m-1", "pw1");
    ASSERT_EQ(StatusOf(k), AccountStatus::Ok);
    FakeClient plain;
    ASSERT_TRUE(plain.Login(LOBBY_PORT));
    const AccountAnswer l = lee.SignIn("LEE_2", "pw2");
    ASSERT_EQ(StatusOf(l), AccountStatus::Ok);

    // The IDs as signed up, whatever case the sign-in used.
    const std::vector<UserEntry> all = {AccountEntry(u"김민수", u"Kim.M-1", k), plain.Entry(),
                                        AccountEntry(u"이 서연 (Seoyeon)", u"lee_2", l)};
    const Bytes expected = EncodeUserList(all);
    std::optional<Bytes> pushed;
    // Earlier lists may come first; the one after lee's sign-in is the whole registry.
    while ((pushed = plain.ReceivePush()) && *pushed != expected) {
    }
    ASSERT_TRUE(pushed) << "no pushed list held all three entries";
    // The plain entry's ID and 대화명 fields are zeros, to the last byte.
    const std::size_t plainBlock = USER_LIST_HEADER_BYTES + ENTRY_BLOCK_BYTES;
    EXPECT_EQ(Slice(*pushed, plainBlock + 132, 2 * LONG_TEXT_BYTES), Bytes(2 * LONG_TEXT_BYTES, 0));
    EXPECT_EQ(lee.ReceivePush(), all);
    Stop(quenrow);
}

TEST_F(AccountProcess, BadInputOnTheAccountCodeLeavesTheServerServing)
{
    auto quenrow = Start();
    ASSERT_TRUE(quenrow);
    AccountClient client(LOBBY_PORT);
    ASSERT_EQ(StatusOf(client.SignUp(u"kim", u"김", "pw")), AccountStatus::Ok);

    ScramClient scram("kim", SecretString("pw"));
    const Bytes opening = EncodeAccountOpening(AccountAction::SignIn, u"127.0.0.1", BytesOf(*scram.First()));
    const auto withLength = [&](std::int32_t length) {
        Bytes b = opening;
        PutInt32(b.data() + ACCOUNT_OPENING_HEADER_BYTES - 4, length);
        return b;
    };
    const Bytes hugeFrame = Concat({Int32Bytes(1 << 30), Bytes(600, 'A')});
    const struct {
        const char* what;
        Bytes first;
        std::optional<Bytes> afterContinue; // sent once the server's first message came
        bool bEndWrite;
    } cases[] = {
        {"opening cut short", Prefix(opening, 20), std::nullopt, true},
        {"opening with 2^30 bytes", withLength(1 << 30), std::nullopt, false},
        {"opening with a negative length", withLength(-1), std::nullopt, false},
        {"garbage client-first", EncodeAccountOpening(AccountAction::SignIn, u"127.0.0.1", BytesOf("hello, world")),
         std::nullopt, false},
        {"random bytes after the code", RandomBytes(2048, 3, LOBBY_ACCOUNT), std::nullopt, false},
        {"frame with 2^30 bytes", opening, hugeFrame, false},
        {"garbage client-final", opening, EncodeAccountFrame(BytesOf("c=biws,r=nonsense,p=AAAA")), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Socket s = ConnectToLoopback(LOBBY_PORT);
        ASSERT_TRUE(s.SendAll(c.first));
        if (c.afterContinue) {
            const auto reply = SendAndRead(s, {});
            ASSERT_TRUE(reply && reply->status == AccountStatus::Continue);
            ASSERT_TRUE(s.SendAll(*c.afterContinue));
        }
        if (c.bEndWrite)
            ::shutdown(s.Fd(), SHUT_WR);
        QElapsedTimer closing;
        closing.start();
        const auto rest = ReadUntilClosed(s);
        ASSERT_TRUE(rest) << "the server kept the connection";
        // Ended on the spot, not by the 5 s limit.
        EXPECT_LT(closing.elapsed(), 3000);
        const auto reply = DecodeAccountReply(*rest);
        EXPECT_TRUE(reply.status != ParseStatus::Ok || reply.value.status != AccountStatus::Ok);
    }

    // Two stalls, in the opening and after the server's first message, open
    // while an honest client signs in.
    QElapsedTimer sinceStall;
    sinceStall.start();
    Socket inOpening = ConnectToLoopback(LOBBY_PORT);
    ASSERT_TRUE(inOpening.SendAll(Prefix(opening, ACCOUNT_OPENING_HEADER_BYTES - 1)));
    Socket afterFirst = ConnectToLoopback(LOBBY_PORT);
    const auto first = SendAndRead(afterFirst, opening);
    ASSERT_TRUE(first && first->status == AccountStatus::Continue);
    const qint64 secondStall = sinceStall.elapsed();
    const AccountAnswer honest = client.SignIn("kim", "pw");
    ASSERT_EQ(StatusOf(honest), AccountStatus::Ok);
    EXPECT_TRUE(honest.bProved);
    EXPECT_LT(sinceStall.elapsed(), 4000) << "the honest sign-in waited for the stalls";
    for (auto [stalled, at] : {std::pair{&inOpening, qint64(0)}, std::pair{&afterFirst, secondStall}}) {
        ASSERT_TRUE(ReadUntilClosed(*stalled)) << "a stalled exchange was never closed";
        const qint64 held = sinceStall.elapsed() - at;
        EXPECT_GE(held, 4000);
        EXPECT_LE(held, 8000);
    }

    // Only the honest sign-in registered anyone, and the database took no harm.
    EXPECT_EQ(client.ReceivePush(), std::vector{AccountEntry(u"김", u"kim", honest)});
    Stop(quenrow);
    ExpectStoreIntact(1);
    EXPECT_EQ(FileLines(Boxes()), QStringList{});
}

// The figure is the plain build's; a sanitizer slows the server and the
// client several times over, yet stays below the exchanges' 5 s deadline.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr std::chrono::milliseconds SIGN_IN_LIMIT{4000};
#else
constexpr std::chrono::milliseconds SIGN_IN_LIMIT{1000};
#endif

// 3,000 connections that sent the account code and part of an opening, then
// nothing. With the stock soft limit of 1,024 descriptors the server kept
// every one until its deadline and took nobody else meanwhile.
TEST_F(AccountProcess, ThreeThousandHalfOpenAccountExchangesLeaveASignInServedWithinASecond)
{
    constexpr int HALF_OPEN = 3000;
    // The test holds its ends of them too.
    const ScopedDescriptorLimit own(SIZE_MAX);
    const rlim_t hard = own.Hard();
    if (hard < 2 * HALF_OPEN + 1000)
        GTEST_SKIP() << "the hard descriptor limit " << hard << " is too small";
    auto quenrow = StartQuenrow(ServerDir(), Boxes(), [hard] {
        const rlimit stock{1024, hard};
        ::setrlimit(RLIMIT_NOFILE, &stock);
    });
    ASSERT_TRUE(quenrow);
    AccountClient client(LOBBY_PORT);
    ASSERT_EQ(StatusOf(client.SignUp(u"kim", u"김", "pw")), AccountStatus::Ok);

    const Bytes part = Prefix(EncodeAccountOpening(AccountAction::SignIn, u"127.0.0.1", {}), 10);
    std::vector<Socket> halfOpen;
    for (int i = 0; i < HALF_OPEN; ++i) {
        halfOpen.push_back(Socket::CreateTcp());
        ASSERT_TRUE(halfOpen.back().Connect(LoopbackAddress(LOBBY_PORT), std::chrono::seconds(5))) << "connection " << i;
        ASSERT_TRUE(halfOpen.back().SendAll(part));
    }
    client.SetTimeLimit(SIGN_IN_LIMIT);
    const AccountAnswer in = client.SignIn("kim", "pw");
    EXPECT_EQ(StatusOf(in), AccountStatus::Ok)
        << "no sign-in within " << SIGN_IN_LIMIT.count() << " ms behind " << HALF_OPEN << " half-open exchanges";
    EXPECT_TRUE(in.bProved);
    Stop(quenrow);
    EXPECT_EQ(FileLines(Boxes()), QStringList{});
}

} // namespace
