// The account database in a temporary folder: accounts found without regard
// to case and kept across a reopen; a file it cannot use waits for the
// operator, then is set aside and restored or replaced; one from a newer
// server is left alone.

#include "account_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// A file that is missing or cannot be opened reads as an empty array, the same as an empty file.
// The dangling link case below relies on this: both its before and after reads come out empty.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A failed open ends only this helper, because a fatal assertion returns from the function it
// stands in; the caller runs on with the failure recorded. The bytes reach the disk when f goes
// out of scope.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Runs statements on the file through a connection of the test's own; the
// first row's first value of the last one.
QString RunSql(const QString& path, const QStringList& statements)
{
    // Declared outside the block so that the result outlives the connection and the query, which
    // must both be gone before removeDatabase.
    QString value;
    {
        // The name keeps this connection apart from the default one. It is taken again on each
        // call, so calls must not overlap.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("test"));
        db.setDatabaseName(path);
        // SQLite creates a file that does not exist, which is how some cases below build a foreign
        // database from nothing. It does not create the folder.
        EXPECT_TRUE(db.open()) << qPrintable(db.lastError().text());
        QSqlQuery q(db);
        for (const QString& s : statements)
            EXPECT_TRUE(q.exec(s)) << qPrintable(s) << ": " << qPrintable(q.lastError().text());
        // Each exec replaces the result of the one before, so only the last statement can give a
        // value. One that returns no rows, such as an INSERT, leaves the string null.
        if (q.next())
            value = q.value(0).toString();
    }
    // Qt wants no QSqlDatabase or QSqlQuery still using the connection at this point, hence the
    // block above.
    QSqlDatabase::removeDatabase(QStringLiteral("test"));
    return value;
}

// The same arguments give an equal account every time, so a test can rebuild what it stored and
// compare all of it. The last sign-in is left unset.
Account MakeAccount(std::u16string id, std::u16string nickname, std::uint8_t seed)
{
    Account a;
    a.id = std::move(id);
    a.nickname = std::move(nickname);
    // The count differs from seed to seed, so verifiers swapped between two accounts would show.
    a.iterations = 4096 + seed;
    a.salt = {seed, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    for (std::size_t i = 0; i < a.storedKey.size(); ++i) {
        a.storedKey[i] = static_cast<std::uint8_t>(seed + i);
        // The sum wraps at 256: with seed 99 the first byte is 297 - 256 = 41. The factor of three
        // keeps this key different from the stored key for seeds such as 1 or 2.
        a.serverKey[i] = static_cast<std::uint8_t>(seed * 3 + i);
    }
    // The odd 123 milliseconds make a time rounded to whole seconds fail the comparison.
    a.created = QDateTime::fromMSecsSinceEpoch(1'700'000'000'123 + seed, Qt::UTC);
    return a;
}

// Each test gets a fixture, and so a temporary folder, of its own. The state folder inside it does
// not exist at first: Open creates it, while a test that writes a file there beforehand has to
// make it.
class AccountStore : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    QString Folder() const { return m_dir.filePath("state"); }
    QString Path() const { return Folder() + u'/' + ACCOUNTS_FILE_NAME; }

    // Removed with its contents after the test body has ended, when the stores local to the body
    // are already closed.
    QTemporaryDir m_dir;
};

TEST_F(AccountStore, FindsAndRefusesIdsWithoutRegardToCase)
{
    CAccountStore store;
    ASSERT_EQ(store.Open(Folder()).status, OpenResult::Status::Opened);
    struct stat st{};
    ASSERT_EQ(::stat(QFile::encodeName(Path()).constData(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const Account kim = MakeAccount(u"Kim.Cheolsu", u"철수", 1);
    EXPECT_EQ(store.Create(kim).status, CreateResult::Status::Created);
    // The whole account is compared, so this also checks that the ID comes back in the capitals it
    // was created with, not in its folded form.
    EXPECT_EQ(store.Find(u"kim.cheolsu"), kim);
    EXPECT_EQ(store.Find(u"KIM.CHEOLSU"), kim);
    EXPECT_EQ(store.Find(u"kim.cheolsu2"), std::nullopt);

    // Another nickname and seed, so that a Create which overwrote the row would show in the next
    // check.
    EXPECT_EQ(store.Create(MakeAccount(u"KIM.cheolsu", u"다른 철수", 2)).status, CreateResult::Status::IdTaken);
    EXPECT_EQ(store.Find(u"Kim.Cheolsu"), kim) << "the first account is kept";

    // What the store must never hold, whoever asks.
    Account badId = MakeAccount(u"kim cheolsu", u"철수", 3);
    // The leading space is the fault. The store takes a nickname only in its normalised form and
    // does not trim it itself.
    Account badNickname = MakeAccount(u"lee", u" 영희", 4);
    Account noVerifier = MakeAccount(u"park", u"박", 5);
    // Everything else in this account is valid, so the empty salt alone must cause the refusal.
    noVerifier.salt.clear();
    for (const Account& a : {badId, badNickname, noVerifier}) {
        const CreateResult r = store.Create(a);
        EXPECT_EQ(r.status, CreateResult::Status::Failed) << QString::fromStdU16String(a.id).toStdString();
        EXPECT_FALSE(r.error.isEmpty());
    }
    // Neither the taken ID nor the three refused accounts left a row behind.
    EXPECT_EQ(store.Count(), 1);
}

TEST_F(AccountStore, RefusesIdsThatReadLikeATakenOne)
{
    {
        // The block closes this store before the test writes to the database behind its back.
        CAccountStore store;
        ASSERT_EQ(store.Open(Folder()).status, OpenResult::Status::Opened);
        ASSERT_EQ(store.Create(MakeAccount(u"alice", u"앨리스", 1)).status, CreateResult::Status::Created);
        // Under LookAlikeAccountId i and 1 both become l, so all three end up as "allce", just as
        // alice does.
        for (const char16_t* id : {u"aIice", u"a1ice", u"ALICE"})
            EXPECT_EQ(store.Create(MakeAccount(id, u"가짜", 2)).status, CreateResult::Status::IdTaken)
                << QString::fromUtf16(id).toStdString();
        // This one becomes "allcla", which differs from "allce", so it is free.
        EXPECT_EQ(store.Create(MakeAccount(u"alicia", u"앨리샤", 3)).status, CreateResult::Status::Created);
    }
    // A database from before the rule may hold two that read alike: both
    // stay and sign in, and neither lets a third in.
    RunSql(Path(), {QStringLiteral("INSERT INTO accounts SELECT 'bob0', 'bob0', '밥', iterations, salt,"
                                   " stored_key, server_key, created, NULL FROM accounts WHERE id_folded = 'alice'"),
                    QStringLiteral("INSERT INTO accounts SELECT 'bobo', 'bobo', '밥', iterations, salt,"
                                   " stored_key, server_key, created, NULL FROM accounts WHERE id_folded = 'alice'")});
    CAccountStore store;
    ASSERT_EQ(store.Open(Folder()).status, OpenResult::Status::Opened);
    // Find goes by the case-folded ID, not by the look-alike form; otherwise bob0 and bobo could
    // not be told apart here and on the next line.
    EXPECT_EQ(store.Find(u"bob0")->id, u"bob0");
    EXPECT_EQ(store.Find(u"BOBO")->id, u"bobo");
    // b0b0 equals neither ID when only case is folded, but its look-alike form is "bobo", which
    // both existing rows share.
    EXPECT_EQ(store.Create(MakeAccount(u"b0b0", u"가짜", 4)).status, CreateResult::Status::IdTaken);
    EXPECT_EQ(store.Count(), 4);
}

// Each change made in the store is repeated on the local copy, and the copies are compared with
// what a second store reads from disk.
TEST_F(AccountStore, ChangesLastAcrossAReopen)
{
    Account ahn = MakeAccount(u"ahn", u"안", 1);
    Account bora = MakeAccount(u"Bora", u"보라", 2);
    Account chul = MakeAccount(u"chul", u"철", 3);
    Account gone = MakeAccount(u"gone", u"없음", 4);
    {
        CAccountStore store;
        ASSERT_EQ(store.Open(Folder()).status, OpenResult::Status::Opened);
        for (const Account& a : {ahn, bora, chul, gone})
            ASSERT_EQ(store.Create(a).status, CreateResult::Status::Created);

        EXPECT_TRUE(store.SetNickname(u"BORA", u"보라돌이"));
        bora.nickname = u"보라돌이";
        // Only the two keys of this account are used. chul keeps the creation time of seed 3, so
        // SetVerifier must not touch it.
        const Account fresh = MakeAccount(u"chul", u"철", 9);
        EXPECT_TRUE(store.SetVerifier(u"Chul", 10000, {7, 7, 7}, fresh.storedKey, fresh.serverKey));
        chul.iterations = 10000;
        chul.salt = {7, 7, 7};
        chul.storedKey = fresh.storedKey;
        chul.serverKey = fresh.serverKey;
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(1'710'000'000'456, Qt::UTC);
        EXPECT_TRUE(store.RecordSignIn(u"AHN", when));
        ahn.lastSignIn = when;
        EXPECT_TRUE(store.Remove(u"Gone"));

        // On no account they change nothing and say so.
        EXPECT_FALSE(store.SetNickname(u"gone", u"유령"));
        EXPECT_FALSE(store.SetVerifier(u"nobody", 1, {1}, fresh.storedKey, fresh.serverKey));
        EXPECT_FALSE(store.RecordSignIn(u"gone", when));
        EXPECT_FALSE(store.Remove(u"gone"));
        // An empty error tells "no such account" apart from a database failure, since both return
        // false.
        EXPECT_TRUE(store.LastError().isEmpty()) << qPrintable(store.LastError());
        // Refused values leave the account as it was.
        EXPECT_FALSE(store.SetNickname(u"ahn", u"안\n녕"));
        // Zero iterations is the fault here. That ahn stays unchanged is checked after the reopen.
        EXPECT_FALSE(store.SetVerifier(u"ahn", 0, {1}, fresh.storedKey, fresh.serverKey));
    }

    CAccountStore store;
    ASSERT_EQ(store.Open(Folder()).status, OpenResult::Status::Opened);
    // In order of ID without regard to case: Bora between ahn and chul.
    EXPECT_EQ(store.All(), (std::vector<Account>{ahn, bora, chul}));
    EXPECT_EQ(store.Count(), 3);
    // No sign-in was recorded for Bora, and that must come back as a null time rather than some
    // default date.
    EXPECT_TRUE(store.Find(u"bora")->lastSignIn.isNull());
    EXPECT_EQ(store.Create(gone).status, CreateResult::Status::Created) << "a removed ID is free again";
}

TEST_F(AccountStore, KeepsWhatARunThatWasCutOffWrote)
{
    // What a crash leaves: the files as they are while the store has them open.
    const QString cutOff = m_dir.filePath("cut-off");
    // QFile::copy does not create the target folder.
    ASSERT_TRUE(QDir().mkpath(cutOff));
    const Account kim = MakeAccount(u"kim", u"김", 1);
    {
        CAccountStore store;
        ASSERT_EQ(store.Open(Folder()).status, OpenResult::Status::Opened);
        ASSERT_EQ(store.Create(kim).status, CreateResult::Status::Created);
        // The copies have to be made while the store is open: when the last connection closes,
        // SQLite moves the log into the main file and deletes it.
        for (const char* suffix : {"", "-wal", "-shm"})
            ASSERT_TRUE(QFile::copy(Path() + suffix, cutOff + u'/' + ACCOUNTS_FILE_NAME + suffix)) << suffix;
    }
    CAccountStore store;
    const OpenResult r = store.Open(cutOff);
    ASSERT_EQ(r.status, OpenResult::Status::Opened) << qPrintable(r.reason);
    EXPECT_EQ(store.Find(u"KIM"), kim) << "only the log held it";
}

TEST_F(AccountStore, StaysSoundThroughManyChanges)
{
    {
        CAccountStore store;
        ASSERT_EQ(store.Open(Folder()).status, OpenResult::Status::Opened);
        for (int i = 0; i < 300; ++i) {
            const std::string id = "user" + std::to_string(i);
            const std::u16string uid(id.begin(), id.end());
            ASSERT_EQ(store.Create(MakeAccount(uid, u"대화명", static_cast<std::uint8_t>(i))).status,
                      CreateResult::Status::Created);
            // Adds an update for every account, so that rows are rewritten as well as inserted and
            // removed.
            store.RecordSignIn(uid, QDateTime::currentDateTimeUtc());
            if (i % 3 == 0)
                store.Remove(uid);
            else if (i % 3 == 1)
                store.SetNickname(uid, std::u16string(20, u'가'));
        }
        // Of 300 accounts, the 100 whose number divides by three were removed: 0, 3, up to 297.
        EXPECT_EQ(store.Count(), 200);
        // In WAL mode a second connection can read while the store holds the database open, so the
        // check needs no pause.
        EXPECT_EQ(RunSql(Path(), {QStringLiteral("PRAGMA integrity_check")}), QStringLiteral("ok"))
            << "while the store has it open";
    }
    EXPECT_EQ(RunSql(Path(), {QStringLiteral("PRAGMA integrity_check")}), QStringLiteral("ok"));
    // WAL mode is recorded in the database file itself, so a connection that never asked for it
    // still reports it.
    EXPECT_EQ(RunSql(Path(), {QStringLiteral("PRAGMA journal_mode")}), QStringLiteral("wal"));
}

// A store of 100 accounts, closed cleanly.
void MakeStore(const QString& folder)
{
    CAccountStore store;
    ASSERT_EQ(store.Open(folder).status, OpenResult::Status::Opened);
    // The number in the ID is also the seed, so a reader can rebuild the expected account from the
    // ID alone. to_string prints the small integer as a number, not as a character.
    for (std::uint8_t i = 0; i < 100; ++i) {
        const std::string id = "user" + std::to_string(i);
        ASSERT_EQ(store.Create(MakeAccount(std::u16string(id.begin(), id.end()), u"사용자", i)).status,
                  CreateResult::Status::Created);
    }
}

TEST_F(AccountStore, SetsAsideAFileItCannotUseAndStartsAnew)
{
    const auto makeStore = [this] {
        CAccountStore store;
        ASSERT_EQ(store.Open(Folder()).status, OpenResult::Status::Opened);
        for (std::uint8_t i = 0; i < 100; ++i) {
            const std::string id = "user" + std::to_string(i);
            ASSERT_EQ(store.Create(MakeAccount(std::u16string(id.begin(), id.end()), u"사용자", i)).status,
                      CreateResult::Status::Created);
        }
    };
    struct Case {
        const char* what;
        // Run later, once per round, after the folder has been emptied and made again.
        std::function<void()> make;
        // Found only by reading every page, which opening does only after a
        // run that did not end cleanly.
        bool bOnlyAfterCrash = false;
    };
    const Case cases[] = {
        {"not a database", [&] { WriteFile(Path(), QByteArray(5000, 'x')); }},
        {"a damaged page",
         [&] {
             makeStore();
             QFile f(Path());
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             // The file must reach past the third page, or the write below would extend it instead
             // of damaging it.
             ASSERT_GT(f.size(), 3 * 4096);
             f.seek(2 * 4096); // the third page: part of the table
             // Overwrites the start of the page, where SQLite keeps the page's type and cell
             // count. The file size stays the same, so the size gives no hint of the damage.
             f.write(QByteArray(64, '\xff'));
         },
         true},
        {"a cut-off file",
         [&] {
             makeStore();
             QFile f(Path());
             ASSERT_GT(f.size(), 3 * 4096);
             // Cuts at a page boundary, so the pages left are whole, but the file is shorter than
             // the page count in its header.
             ASSERT_TRUE(f.resize(3 * 4096));
         }},
        {"another program's database",
         [&] { RunSql(Path(), {QStringLiteral("CREATE TABLE notes (body TEXT)")}); }},
        {"our version without a column",
         [&] {
             // The version number matches, so only a look at the columns can tell that this is not
             // a usable table.
             RunSql(Path(), {QStringLiteral("CREATE TABLE accounts (id_folded TEXT PRIMARY KEY, id TEXT)"),
                             QStringLiteral("PRAGMA user_version = 1")});
         }},
        {"a link", [&] { ASSERT_TRUE(QFile::link(m_dir.filePath("elsewhere"), Path())); }},
    };
    for (const Case& c : cases) {
        for (const bool bCrashed : {true, false}) {
            if (!bCrashed && c.bOnlyAfterCrash)
                continue;
            SCOPED_TRACE(std::string(c.what) + (bCrashed ? ", a log left beside it" : ", closed cleanly"));
            ASSERT_TRUE(QDir(Folder()).removeRecursively());
            ASSERT_TRUE(QDir().mkpath(Folder()));
            c.make();
            // Proves that the main file alone holds everything, and that the log written next does
            // not replace a real one.
            ASSERT_FALSE(QFileInfo::exists(Path() + "-wal"));
            const QByteArray before = ReadAll(Path());
            // A log beside it that a new database must not replay.
            if (bCrashed)
                WriteFile(Path() + "-wal", "old log");

            CAccountStore store;
            // Nothing is touched and nobody gets in until the operator chooses.
            const OpenResult found = store.Open(Folder());
            ASSERT_EQ(found.status, OpenResult::Status::Damaged) << qPrintable(found.reason);
            EXPECT_FALSE(found.reason.isEmpty());
            EXPECT_FALSE(store.IsOpen());
            EXPECT_EQ(store.Create(MakeAccount(u"user1", u"누구", 1)).status, CreateResult::Status::Failed);
            EXPECT_EQ(store.Find(u"user1"), std::nullopt);
            EXPECT_EQ(ReadAll(Path()), before);
            // The System flag makes the listing include dangling links, which is what a link moved
            // aside would be.
            EXPECT_TRUE(QDir(Folder()).entryList({ACCOUNTS_FILE_NAME + ".bad-*"}, QDir::AllEntries | QDir::System).isEmpty());

            // Takes no path: it acts on the folder from the Open that reported the damage.
            const OpenResult r = store.StartEmpty();
            ASSERT_EQ(r.status, OpenResult::Status::SetAside) << qPrintable(r.reason);
            EXPECT_TRUE(r.asidePath.startsWith(Path() + ".bad-")) << qPrintable(r.asidePath);
            EXPECT_EQ(ReadAll(r.asidePath), before);
            if (bCrashed) {
                // The log moves along under the matching name, so it stays with its database and
                // cannot be replayed into the new one.
                EXPECT_EQ(ReadAll(r.asidePath + "-wal"), "old log");
            }

            EXPECT_EQ(store.Count(), 0);
            const Account a = MakeAccount(u"user1", u"새 사용자", 1);
            EXPECT_EQ(store.Create(a).status, CreateResult::Status::Created);
            EXPECT_EQ(store.Find(u"USER1"), a);
            // Matters for the link case: the new database must take the link's place, not be
            // written through it.
            EXPECT_FALSE(QFileInfo(Path()).isSymLink());
        }
    }
}

TEST_F(AccountStore, RestoreKeepsEveryAccountThatCanBeRead)
{
    struct Case {
        const char* what;
        std::function<void()> damage;
        bool bSome; // some accounts can be read
    };
    const Case cases[] = {
        {"a damaged page, found after a crash",
         [&] {
             QFile f(Path());
             ASSERT_TRUE(f.open(QIODevice::ReadWrite));
             f.seek(2 * 4096);
             f.write(QByteArray(64, '\xff'));
             f.close();
             // Even an empty journal counts as the trace of a run that did not end cleanly, which
             // makes Open read every page and find the damage.
             WriteFile(Path() + "-journal", "");
         },
         true},
        {"a cut-off file", [&] { ASSERT_TRUE(QFile::resize(Path(), 3 * 4096)); }, true},
        {"not a database", [&] { WriteFile(Path(), QByteArray(5000, 'x')); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(QDir(Folder()).removeRecursively());
        MakeStore(Folder());
        c.damage();

        CAccountStore store;
        ASSERT_EQ(store.Open(Folder()).status, OpenResult::Status::Damaged);
        const QByteArray before = ReadAll(Path());
        const OpenResult r = store.Restore();
        ASSERT_EQ(r.status, OpenResult::Status::SetAside) << qPrintable(r.reason);
        EXPECT_EQ(ReadAll(r.asidePath), before);
        EXPECT_TRUE(store.IsOpen());
        // The count reported to the operator must equal the rows really in the new database.
        EXPECT_EQ(store.Count(), r.salvaged);
        if (c.bSome) {
            EXPECT_GT(r.salvaged, 0);
            // Some accounts sat on the lost pages, so a full hundred would mean that the damage
            // had missed the table.
            EXPECT_LT(r.salvaged, 100);
        } else {
            EXPECT_EQ(r.salvaged, 0);
        }
        // What came back is what was saved, field by field.
        for (const Account& a : store.All()) {
            // Skips the four letters of "user": user42 gives 42, the seed it was made with.
            const int n = std::stoi(std::string(a.id.begin() + 4, a.id.end()));
            EXPECT_EQ(a, MakeAccount(a.id, u"사용자", static_cast<std::uint8_t>(n)));
        }
        // A restored store is an ordinary one, also when opened again.
        EXPECT_EQ(store.Create(MakeAccount(u"newcomer", u"새 사람", 7)).status, CreateResult::Status::Created);
        CAccountStore again;
        EXPECT_EQ(again.Open(m_dir.filePath("elsewhere")).status, OpenResult::Status::Opened);
    }
}

TEST_F(AccountStore, LeavesADatabaseOfANewerServerAlone)
{
    ASSERT_TRUE(QDir().mkpath(Folder()));
    // The key column is named as in our own table but the rest is not, so the store has to go by
    // the version before it judges the columns.
    RunSql(Path(), {QStringLiteral("CREATE TABLE accounts (id_folded TEXT PRIMARY KEY, everything_else BLOB)"),
                    QStringLiteral("INSERT INTO accounts VALUES ('kim', x'00')"),
                    QStringLiteral("PRAGMA user_version = 2")});
    const QByteArray before = ReadAll(Path());
    // The listing is compared at the end, so that a log or a set-aside copy left by Open would
    // show even if the database itself is unchanged.
    const QStringList entries = QDir(Folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    CAccountStore store;
    const OpenResult r = store.Open(Folder());
    // Unusable, not Damaged: the operator is not offered to restore or replace a database that is
    // merely newer.
    EXPECT_EQ(r.status, OpenResult::Status::Unusable);
    EXPECT_FALSE(r.reason.isEmpty());
    EXPECT_TRUE(r.asidePath.isEmpty());
    EXPECT_FALSE(store.IsOpen());
    EXPECT_EQ(store.Create(MakeAccount(u"lee", u"이", 1)).status, CreateResult::Status::Failed);
    // The file does hold a row for kim, so finding nothing shows that the store does not read from
    // a database it refused.
    EXPECT_EQ(store.Find(u"kim"), std::nullopt);

    EXPECT_EQ(ReadAll(Path()), before);
    EXPECT_EQ(QDir(Folder()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), entries);
}

} // namespace
