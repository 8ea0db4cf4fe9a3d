// What a sign-in costs the server's window thread as accounts grow: opening
// the database after a clean close (header and schema checked), then the one
// Find and RecordSignIn that a sign-in runs (its first write after the open
// also makes the log file), then those two again. The reference, measured in the
// same run and in turn with it, is a database holding only the account that
// is looked up. An open with a log left beside it, as after a crash, reads
// every page; the page check alone, on a connection of its own, shows how
// much of that open it is.
//
//   account_bench [rounds] [accounts]

#include "account_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

Account MakeAccount(int n)
{
    const std::string id = "user" + std::to_string(n);
    Account a;
    a.id.assign(id.begin(), id.end());
    a.nickname = u"대화명 " + a.id;
    a.iterations = 4096;
    a.salt.assign(16, static_cast<std::uint8_t>(n));
    a.storedKey.fill(static_cast<std::uint8_t>(n * 7));
    a.serverKey.fill(static_cast<std::uint8_t>(n * 13));
    a.created = QDateTime::currentDateTimeUtc();
    return a;
}

bool Fill(const QString& folder, int count)
{
    CAccountStore store;
    if (store.Open(folder).status != OpenResult::Status::Opened)
        return false;
    for (int n = 0; n < count; ++n)
        if (store.Create(MakeAccount(n)).status != CreateResult::Status::Created)
            return false;
    return true;
}

struct Round {
    double openMs = 0;
    double signInMs = 0;
    double againMs = 0; // a second sign-in: the log file exists by then
};

double Ms(const QElapsedTimer& t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

Round OneRound(const QString& folder, const std::u16string& id)
{
    // Otherwise every open would be taken for one after a crash.
    if (QFileInfo::exists(folder + u'/' + ACCOUNTS_FILE_NAME + QStringLiteral("-wal"))) {
        std::fprintf(stderr, "account_bench: the log outlived a clean close\n");
        std::exit(1);
    }
    Round r;
    CAccountStore store;
    QElapsedTimer t;
    t.start();
    if (store.Open(folder).status != OpenResult::Status::Opened)
        std::exit(1);
    r.openMs = Ms(t);
    t.restart();
    if (!store.Find(id) || !store.RecordSignIn(id, QDateTime::currentDateTimeUtc()))
        std::exit(1);
    r.signInMs = Ms(t);
    t.restart();
    if (!store.Find(id) || !store.RecordSignIn(id, QDateTime::currentDateTimeUtc()))
        std::exit(1);
    r.againMs = Ms(t);
    return r;
}

// The log is not one SQLite would replay: only its being there counts.
double OpenAfterCrashMs(const QString& folder)
{
    QFile log(folder + u'/' + ACCOUNTS_FILE_NAME + QStringLiteral("-wal"));
    if (!log.open(QIODevice::WriteOnly) || log.write("old log") != 7)
        std::exit(1);
    log.close();
    CAccountStore store;
    QElapsedTimer t;
    t.start();
    if (store.Open(folder).status != OpenResult::Status::Opened)
        std::exit(1);
    return Ms(t);
}

double CheckMs(const QString& folder)
{
    double ms = 0;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(folder + u'/' + ACCOUNTS_FILE_NAME);
        db.open();
        QSqlQuery q(db);
        QElapsedTimer t;
        t.start();
        q.exec(QStringLiteral("PRAGMA quick_check"));
        q.next();
        ms = Ms(t);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    return ms;
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double Best(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    const int accounts = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;

    QTemporaryDir dir;
    const QString small = dir.filePath(QStringLiteral("one"));
    const QString large = dir.filePath(QStringLiteral("many"));
    // The account looked up sits in the middle of the large database.
    const int looked = accounts / 2;
    if (!Fill(large, accounts) || !Fill(small, 0)) {
        std::fprintf(stderr, "account_bench: could not fill the databases\n");
        return 1;
    }
    {
        CAccountStore store;
        store.Open(small);
        store.Create(MakeAccount(looked));
    }
    const std::u16string id = MakeAccount(looked).id;
    const qint64 largeBytes = QFileInfo(large + u'/' + ACCOUNTS_FILE_NAME).size();
    const qint64 smallBytes = QFileInfo(small + u'/' + ACCOUNTS_FILE_NAME).size();

    std::vector<double> openSmall, openLarge, signInSmall, signInLarge, againSmall, againLarge, crashSmall, crashLarge,
        checkSmall, checkLarge;
    OneRound(small, id); // warms the page cache and the driver for both
    OneRound(large, id);
    for (int i = 0; i < rounds; ++i) {
        const Round s = OneRound(small, id);
        const Round l = OneRound(large, id);
        openSmall.push_back(s.openMs);
        openLarge.push_back(l.openMs);
        signInSmall.push_back(s.signInMs);
        signInLarge.push_back(l.signInMs);
        againSmall.push_back(s.againMs);
        againLarge.push_back(l.againMs);
        crashSmall.push_back(OpenAfterCrashMs(small));
        crashLarge.push_back(OpenAfterCrashMs(large));
        checkSmall.push_back(CheckMs(small));
        checkLarge.push_back(CheckMs(large));
    }

    std::vector<double> totalSmall, totalLarge;
    for (int i = 0; i < rounds; ++i) {
        totalSmall.push_back(openSmall[i] + signInSmall[i]);
        totalLarge.push_back(openLarge[i] + signInLarge[i]);
    }

    std::printf("account database: %d accounts (%lld KiB) beside 1 account (%lld KiB); ms, %d rounds in turn\n",
                accounts, largeBytes / 1024, smallBytes / 1024, rounds);
    std::printf("  %-26s %10s %10s %12s %12s %8s\n", "", "1 best", "1 median", "many best", "many median",
                "ratio");
    const auto row = [](const char* what, const std::vector<double>& a, const std::vector<double>& b) {
        std::printf("  %-26s %10.3f %10.3f %12.3f %12.3f %7.2fx\n", what, Best(a), Median(a), Best(b), Median(b),
                    Median(b) / Median(a));
    };
    row("Open", openSmall, openLarge);
    row("Find + RecordSignIn", signInSmall, signInLarge);
    row("both", totalSmall, totalLarge);
    row("a second sign-in", againSmall, againLarge);
    row("Open, a log left beside it", crashSmall, crashLarge);
    row("quick_check alone", checkSmall, checkLarge);
    const double ratio = Median(totalLarge) / Median(totalSmall);
    std::printf("open + sign-in within 2x of the 1-account database: %s (%.2fx)\n", ratio <= 2 ? "met" : "MISSED",
                ratio);
    return 0;
}
