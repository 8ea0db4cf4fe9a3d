// Opening the accounts database: checked as it is found, set aside when it
// cannot be used, made when it is not there.

#include "account_store.h"

#include "account_statements.h"
#include "socket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qint64 kSchemaVersion = 1; // the table OpenForUse creates

// SQLite's primary result codes.
constexpr int kSqliteError = 1; // also: no such table or column
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

// Beside the database while it is in use, or left by a crash: they belong to
// it and go aside with it, lest a new database replay an old log.
const QString kCompanions[] = {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};

QString ErrorText(int error)
{
    return QString::fromStdString(SocketErrorText(error));
}

int PrimaryCode(const QSqlError& error)
{
    // Qt asks for extended codes; the primary one is their low byte.
    return error.nativeErrorCode().toInt() & 0xFF;
}

bool Exists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Named as the registry's file is when it is set aside; the name must be
// free for the companions too.
QString AsideName(const QString& path)
{
    const QString base = path + QStringLiteral(".bad-")
        + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const auto taken = [](const QString& name) {
        if (Exists(name))
            return true;
        for (const QString& suffix : kCompanions)
            if (Exists(name + suffix))
                return true;
        return false;
    };
    QString name = base;
    for (int n = 2; taken(name); ++n)
        name = base + u'-' + QString::number(n);
    return name;
}

bool Rename(const QString& from, const QString& to, QString* error)
{
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0)
        return true;
    *error = ErrorText(errno);
    return false;
}

} // namespace

CAccountStore::CAccountStore()
    : m_strConnection([] {
          static std::atomic<quint64> next{0};
          return QStringLiteral("accounts-%1").arg(++next);
      }())
{
    m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_strConnection);
}

CAccountStore::~CAccountStore()
{
    Close();
    m_db = QSqlDatabase(); // the connection may only go once nothing refers to it
    QSqlDatabase::removeDatabase(m_strConnection);
}

void CAccountStore::Close()
{
    m_db.close();
    m_bOpen = false;
}

OpenResult CAccountStore::Open(const QString& folder)
{
    OpenResult result;
    m_strPath = folder + u'/' + ACCOUNTS_FILE_NAME;
    if (!m_db.isValid()) {
        result.reason = QStringLiteral("SQLite 드라이버가 없습니다");
        return result;
    }
    if (!QDir().mkpath(folder)) {
        result.reason = folder + QStringLiteral(": 폴더를 만들 수 없습니다");
        return result;
    }

    QString reason;
    const Check check = Inspect(&reason);
    if (check == Check::Damaged) {
        m_damaged = true;
        result.status = OpenResult::Status::Damaged;
        result.reason = reason;
        return result;
    }
    if (check == Check::Unusable) {
        result.reason = reason;
        return result;
    }
    result.status = OpenResult::Status::Opened;
    if (!OpenForUse(check == Check::Fresh, &reason)) {
        Close();
        result.status = OpenResult::Status::Unusable;
        result.reason = reason;
        return result;
    }
    m_bOpen = true;
    return result;
}

OpenResult CAccountStore::StartEmpty()
{
    return ReplaceWithNew();
}

OpenResult CAccountStore::ReplaceWithNew()
{
    OpenResult result;
    if (!m_damaged) {
        result.reason = QStringLiteral("손상된 계정 파일이 없습니다");
        return result;
    }
    const QString aside = AsideName(m_strPath);
    QString error;
    if (!Rename(m_strPath, aside, &error)) {
        result.reason = QStringLiteral("옮기지 못함: ") + error;
        return result;
    }
    result.asidePath = aside;
    for (const QString& suffix : kCompanions) {
        if (Exists(m_strPath + suffix) && !Rename(m_strPath + suffix, aside + suffix, &error)) {
            result.reason = ACCOUNTS_FILE_NAME + suffix + QStringLiteral("을 옮기지 못함: ") + error;
            return result;
        }
    }
    m_damaged = false;
    QString reason;
    const Check check = Inspect(&reason);
    if (check == Check::Damaged || check == Check::Unusable || !OpenForUse(check == Check::Fresh, &reason)) {
        Close();
        result.reason = QStringLiteral("새 파일: ") + reason;
        return result;
    }
    m_bOpen = true;
    result.status = OpenResult::Status::SetAside;
    return result;
}

CAccountStore::Check CAccountStore::Inspect(QString* reason)
{
    const QFileInfo info(m_strPath);
    if (info.isSymLink()) {
        *reason = QStringLiteral("심볼릭 링크입니다");
        return Check::Damaged;
    }
    if (info.exists() && !info.isFile()) {
        *reason = QStringLiteral("일반 파일이 아닙니다");
        return Check::Damaged;
    }
    if (!info.exists()) {
        // Created here, so that it is the owner's alone from the start;
        // SQLite gives its -wal and -shm the same mode. An empty file is an
        // empty database.
        const int fd = ::open(QFile::encodeName(m_strPath).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            *reason = m_strPath + QStringLiteral(": ") + ErrorText(errno);
            return Check::Unusable;
        }
        ::close(fd);
    }
    // SQLite deletes the log when the last connection closes cleanly, and a
    // journal outlives only a crash: either one means the last run may have
    // been cut off mid-write, so only then is every page read.
    const bool bUnclean = Exists(m_strPath + QStringLiteral("-wal")) || Exists(m_strPath + QStringLiteral("-journal"));
    // Read-only, so that a file set aside is as it was: written to, SQLite
    // would fold the log into a damaged file and delete the log. Only a
    // rollback journal left by a crash needs writing to be read.
    Check check = Examine(true, bUnclean, reason);
    if (check == Check::NeedsWriting)
        check = Examine(false, bUnclean, reason);
    m_db.close();
    m_db.setConnectOptions();
    return check == Check::NeedsWriting ? Check::Unusable : check;
}

CAccountStore::Check CAccountStore::Examine(bool readOnly, bool everyPage, QString* reason)
{
    m_db.close();
    m_db.setConnectOptions(readOnly ? QStringLiteral("QSQLITE_OPEN_READONLY") : QString());
    m_db.setDatabaseName(m_strPath);
    if (!m_db.open()) {
        *reason = m_db.lastError().text();
        return Check::Unusable;
    }
    QSqlQuery q(m_db);
    // A busy or unreadable file is not damaged: it stays where it is.
    const auto failed = [&] {
        const int code = PrimaryCode(q.lastError());
        if (code == kSqliteCorrupt || code == kSqliteNotADatabase) {
            *reason = QStringLiteral("손상되었습니다");
            return Check::Damaged;
        }
        *reason = q.lastError().text();
        return readOnly && code == kSqliteReadOnly ? Check::NeedsWriting : Check::Unusable;
    };
    // Reading page 1 checks the header, and that the file is as long as it says.
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return failed();
    const qint64 version = q.value(0).toLongLong();
    if (version > kSchemaVersion) {
        *reason = QStringLiteral("더 새로운 서버가 만든 파일입니다 (버전 %1)").arg(version);
        return Check::Unusable;
    }
    // quick_check reads every page once; integrity_check would also match
    // each index against its table, and the table is its own index.
    if (everyPage) {
        if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next())
            return failed();
        if (q.value(0).toString() != QStringLiteral("ok")) {
            *reason = QStringLiteral("손상되었습니다: ") + q.value(0).toString().simplified();
            return Check::Damaged;
        }
    }
    const QString foreign = QStringLiteral("이 서버의 파일이 아닙니다");
    if (version == 0) {
        if (!q.exec(QStringLiteral("SELECT count(*) FROM sqlite_schema")) || !q.next())
            return failed();
        if (q.value(0).toLongLong() == 0)
            return Check::Fresh;
        *reason = foreign;
        return Check::Damaged;
    }
    if (version != kSchemaVersion) {
        *reason = foreign;
        return Check::Damaged;
    }
    // Compiling the statement that reads every column proves they are there.
    if (!q.prepare(kSelectAll)) {
        const int code = PrimaryCode(q.lastError());
        if (code != kSqliteError)
            return failed();
        *reason = foreign + QStringLiteral(": ") + q.lastError().text();
        return Check::Damaged;
    }
    return Check::Ok;
}

bool CAccountStore::OpenForUse(bool fresh, QString* reason)
{
    m_db.setDatabaseName(m_strPath);
    if (!m_db.open()) {
        *reason = m_db.lastError().text();
        return false;
    }
    QSqlQuery q(m_db);
    const auto fail = [&](const QSqlError& error) {
        *reason = error.text();
        return false;
    };
    // A write is one append to the log; NORMAL may lose the last writes on a
    // power cut, never the database. Set first, so that not even the schema
    // is written through a rollback journal.
    if (!q.exec(QStringLiteral("PRAGMA journal_mode = WAL")) || !q.exec(QStringLiteral("PRAGMA synchronous = NORMAL")))
        return fail(q.lastError());
    if (fresh) {
        if (!m_db.transaction())
            return fail(m_db.lastError());
        if (!q.exec(QStringLiteral("CREATE TABLE accounts ("
                                   " id_folded TEXT PRIMARY KEY NOT NULL,"
                                   " id TEXT NOT NULL,"
                                   " nickname TEXT NOT NULL,"
                                   " iterations INTEGER NOT NULL CHECK (iterations > 0),"
                                   " salt BLOB NOT NULL CHECK (length(salt) > 0),"
                                   " stored_key BLOB NOT NULL CHECK (length(stored_key) = 32),"
                                   " server_key BLOB NOT NULL CHECK (length(server_key) = 32),"
                                   " created INTEGER NOT NULL,"
                                   " last_sign_in INTEGER"
                                   ") WITHOUT ROWID"))
            || !q.exec(QStringLiteral("PRAGMA user_version = 1"))) { // kSchemaVersion
            const QSqlError error = q.lastError();
            m_db.rollback();
            return fail(error);
        }
        if (!m_db.commit())
            return fail(m_db.lastError());
    }
    // Verifiers are for the server alone, also in a file made some other way.
    ::chmod(QFile::encodeName(m_strPath).constData(), 0600);
    return true;
}
