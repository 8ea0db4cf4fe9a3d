#include "account_store.h"

#include "account_rules.h"
#include "socket.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>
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

QString Q(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

int PrimaryCode(const QSqlError& error)
{
    // Qt asks for extended codes; the primary one is their low byte.
    return error.nativeErrorCode().toInt() & 0xFF;
}

QByteArray Blob(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

QVariant Time(const QDateTime& t)
{
    return t.isValid() ? QVariant(t.toMSecsSinceEpoch()) : QVariant();
}

QDateTime TimeOf(const QVariant& v)
{
    return v.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(v.toLongLong(), Qt::UTC);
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

// Columns in the order that AccountOf reads them.
const QString kSelectById = QStringLiteral(
    "SELECT id, nickname, iterations, salt, stored_key, server_key, created, last_sign_in"
    " FROM accounts WHERE id_folded = ?");
const QString kSelectAll = QStringLiteral(
    "SELECT id, nickname, iterations, salt, stored_key, server_key, created, last_sign_in"
    " FROM accounts ORDER BY id_folded");

// nullopt for a row whose keys are not 32 bytes: it must never let anyone in.
std::optional<Account> AccountOf(const QSqlQuery& q)
{
    const QByteArray salt = q.value(3).toByteArray();
    const QByteArray stored = q.value(4).toByteArray();
    const QByteArray server = q.value(5).toByteArray();
    Account a;
    if (stored.size() != static_cast<qsizetype>(a.storedKey.size())
        || server.size() != static_cast<qsizetype>(a.serverKey.size()))
        return std::nullopt;
    a.id = q.value(0).toString().toStdU16String();
    a.nickname = q.value(1).toString().toStdU16String();
    a.iterations = q.value(2).toInt();
    a.salt.assign(salt.begin(), salt.end());
    std::copy(stored.begin(), stored.end(), a.storedKey.begin());
    std::copy(server.begin(), server.end(), a.serverKey.begin());
    a.created = TimeOf(q.value(6));
    a.lastSignIn = TimeOf(q.value(7));
    return a;
}

QString NotOpenText()
{
    return QStringLiteral("계정 파일이 열려 있지 않습니다");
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
    Check check = Inspect(&reason);
    if (check == Check::Damaged) {
        result.reason = reason;
        const QString aside = AsideName(m_strPath);
        QString error;
        if (!Rename(m_strPath, aside, &error)) {
            result.reason += QStringLiteral(" (옮기지 못함: ") + error + u')';
            return result;
        }
        result.asidePath = aside;
        for (const QString& suffix : kCompanions) {
            if (Exists(m_strPath + suffix) && !Rename(m_strPath + suffix, aside + suffix, &error)) {
                result.reason += QStringLiteral(" (") + ACCOUNTS_FILE_NAME + suffix
                    + QStringLiteral("을 옮기지 못함: ") + error + u')';
                return result;
            }
        }
        check = Inspect(&reason);
        if (check == Check::Damaged || check == Check::Unusable) {
            result.reason += QStringLiteral(" (새 파일: ") + reason + u')';
            return result;
        }
        result.status = OpenResult::Status::SetAside;
    } else if (check == Check::Unusable) {
        result.reason = reason;
        return result;
    } else {
        result.status = OpenResult::Status::Opened;
    }

    if (!OpenForUse(check == Check::Fresh, &reason)) {
        Close();
        result.status = OpenResult::Status::Unusable;
        result.reason = reason;
        return result;
    }
    m_bOpen = true;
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

bool CAccountStore::ChangeOne(QSqlQuery& q)
{
    if (!q.exec()) {
        m_strLastError = q.lastError().text();
        return false;
    }
    m_strLastError.clear();
    return q.numRowsAffected() == 1;
}

CreateResult CAccountStore::Create(const Account& a)
{
    using Status = CreateResult::Status;
    if (!m_bOpen)
        return {Status::Failed, NotOpenText()};
    if (!IsAllowedAccountId(a.id))
        return {Status::Failed, QStringLiteral("쓸 수 없는 아이디입니다")};
    if (NormalisedNickname(a.nickname) != a.nickname)
        return {Status::Failed, QStringLiteral("쓸 수 없는 대화명입니다")};
    if (a.iterations <= 0 || a.salt.empty())
        return {Status::Failed, QStringLiteral("검증값이 올바르지 않습니다")};
    if (!a.created.isValid())
        return {Status::Failed, QStringLiteral("만든 시각이 없습니다")};
    QSqlQuery q(m_db);
    // Only a taken ID is let pass quietly; a broken CHECK still fails.
    q.prepare(QStringLiteral("INSERT INTO accounts (id_folded, id, nickname, iterations, salt, stored_key,"
                             " server_key, created, last_sign_in) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
                             " ON CONFLICT (id_folded) DO NOTHING"));
    q.addBindValue(Q(FoldedAccountId(a.id)));
    q.addBindValue(Q(a.id));
    q.addBindValue(Q(a.nickname));
    q.addBindValue(a.iterations);
    q.addBindValue(Blob(a.salt.data(), a.salt.size()));
    q.addBindValue(Blob(a.storedKey.data(), a.storedKey.size()));
    q.addBindValue(Blob(a.serverKey.data(), a.serverKey.size()));
    q.addBindValue(Time(a.created));
    q.addBindValue(Time(a.lastSignIn));
    if (ChangeOne(q))
        return {Status::Created, {}};
    if (m_strLastError.isEmpty())
        return {Status::IdTaken, {}};
    return {Status::Failed, m_strLastError};
}

std::optional<Account> CAccountStore::Find(std::u16string_view id)
{
    m_strLastError.clear();
    if (!m_bOpen) {
        m_strLastError = NotOpenText();
        return std::nullopt;
    }
    if (!IsAllowedAccountId(id))
        return std::nullopt; // never stored
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    q.prepare(kSelectById);
    q.addBindValue(Q(FoldedAccountId(id)));
    if (!q.exec()) {
        m_strLastError = q.lastError().text();
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    return AccountOf(q);
}

bool CAccountStore::SetNickname(std::u16string_view id, std::u16string_view nickname)
{
    m_strLastError.clear();
    if (!m_bOpen) {
        m_strLastError = NotOpenText();
        return false;
    }
    if (NormalisedNickname(nickname) != nickname) {
        m_strLastError = QStringLiteral("쓸 수 없는 대화명입니다");
        return false;
    }
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("UPDATE accounts SET nickname = ? WHERE id_folded = ?"));
    q.addBindValue(Q(nickname));
    q.addBindValue(Q(FoldedAccountId(id)));
    return ChangeOne(q);
}

bool CAccountStore::SetVerifier(std::u16string_view id, std::int32_t iterations,
                                const std::vector<std::uint8_t>& salt, const AccountKey& storedKey,
                                const AccountKey& serverKey)
{
    m_strLastError.clear();
    if (!m_bOpen) {
        m_strLastError = NotOpenText();
        return false;
    }
    if (iterations <= 0 || salt.empty()) {
        m_strLastError = QStringLiteral("검증값이 올바르지 않습니다");
        return false;
    }
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("UPDATE accounts SET iterations = ?, salt = ?, stored_key = ?, server_key = ?"
                             " WHERE id_folded = ?"));
    q.addBindValue(iterations);
    q.addBindValue(Blob(salt.data(), salt.size()));
    q.addBindValue(Blob(storedKey.data(), storedKey.size()));
    q.addBindValue(Blob(serverKey.data(), serverKey.size()));
    q.addBindValue(Q(FoldedAccountId(id)));
    return ChangeOne(q);
}

bool CAccountStore::RecordSignIn(std::u16string_view id, const QDateTime& when)
{
    m_strLastError.clear();
    if (!m_bOpen) {
        m_strLastError = NotOpenText();
        return false;
    }
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("UPDATE accounts SET last_sign_in = ? WHERE id_folded = ?"));
    q.addBindValue(Time(when));
    q.addBindValue(Q(FoldedAccountId(id)));
    return ChangeOne(q);
}

bool CAccountStore::Remove(std::u16string_view id)
{
    m_strLastError.clear();
    if (!m_bOpen) {
        m_strLastError = NotOpenText();
        return false;
    }
    QSqlQuery q(m_db);
    q.prepare(QStringLiteral("DELETE FROM accounts WHERE id_folded = ?"));
    q.addBindValue(Q(FoldedAccountId(id)));
    return ChangeOne(q);
}

std::vector<Account> CAccountStore::All()
{
    m_strLastError.clear();
    std::vector<Account> all;
    if (!m_bOpen) {
        m_strLastError = NotOpenText();
        return all;
    }
    QSqlQuery q(m_db);
    q.setForwardOnly(true);
    if (!q.exec(kSelectAll)) {
        m_strLastError = q.lastError().text();
        return all;
    }
    while (q.next())
        if (std::optional<Account> a = AccountOf(q))
            all.push_back(std::move(*a));
    return all;
}

int CAccountStore::Count()
{
    m_strLastError.clear();
    if (!m_bOpen) {
        m_strLastError = NotOpenText();
        return 0;
    }
    QSqlQuery q(m_db);
    if (!q.exec(QStringLiteral("SELECT count(*) FROM accounts")) || !q.next()) {
        m_strLastError = q.lastError().text();
        return 0;
    }
    return q.value(0).toInt();
}
