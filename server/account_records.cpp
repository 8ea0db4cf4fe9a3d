// The accounts themselves: each call is one statement, on one row by its
// key but for All and Count.

#include "account_store.h"

#include "account_rules.h"
#include "account_statements.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <algorithm>

namespace {

QString Q(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size()));
}

// Copies the bytes with their explicit size, since a salt or key may contain zero bytes that would
// cut a C string short.
QByteArray Blob(const std::uint8_t* data, std::size_t size)
{
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

// Stored as UTC milliseconds since 1970, so one second past the epoch is 1000. An invalid time
// becomes NULL, which TimeOf turns back into an invalid one.
QVariant Time(const QDateTime& t)
{
    return t.isValid() ? QVariant(t.toMSecsSinceEpoch()) : QVariant();
}

QDateTime TimeOf(const QVariant& v)
{
    return v.isNull() ? QDateTime() : QDateTime::fromMSecsSinceEpoch(v.toLongLong(), Qt::UTC);
}

// LookAlikeAccountId of a column that holds FoldedAccountId, in SQL: the
// same replacements in the same order.
QString LookAlikeOf(const QString& column)
{
    // Each round wraps the last, so the first table entry is innermost and is applied first. Two
    // entries give replace(replace(id_folded, 'a', 'b'), 'c', 'd'). Pieces go into the SQL
    // unescaped, so the table must hold no single quote.
    QString expression = column;
    for (const LookAlike& l : ACCOUNT_ID_LOOK_ALIKES)
        expression = QStringLiteral("replace(%1, '%2', '%3')").arg(expression, Q(l.piece), Q(l.as));
    return expression;
}

QString NotOpenText()
{
    return QStringLiteral("계정 파일이 열려 있지 않습니다");
}

} // namespace

// Reads the columns by position: id, nickname, iterations, salt, stored key, server key, created,
// last sign-in. The select statements must keep that order, and q must stand on a row.
std::optional<Account> AccountOf(const QSqlQuery& q)
{
    const QByteArray salt = q.value(3).toByteArray();
    const QByteArray stored = q.value(4).toByteArray();
    const QByteArray server = q.value(5).toByteArray();
    Account a;
    // The keys are copied into fixed arrays, so a stored key of another length makes the row
    // unreadable instead of overrunning them.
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

// Runs a prepared statement that should touch one row. False has two meanings, told apart by
// m_strLastError: set, the statement failed; empty, it ran but did not change exactly one row.
bool CAccountStore::ChangeOne(QSqlQuery& q)
{
    if (!q.exec()) {
        m_strLastError = q.lastError().text();
        return false;
    }
    m_strLastError.clear();
    return q.numRowsAffected() == 1;
}

// Checks the account, then tests for a taken ID and inserts in a single statement, so no other
// writer can slip in between. With lookAlikesTaken, an ID that merely reads like an existing one
// is taken too.
CreateResult CAccountStore::Insert(const Account& a, bool lookAlikesTaken)
{
    using Status = CreateResult::Status;
    if (!m_bOpen)
        return {Status::Failed, NotOpenText()};
    if (!IsAllowedAccountId(a.id))
        return {Status::Failed, QStringLiteral("쓸 수 없는 아이디입니다")};
    // The name must arrive already normalised: it is refused, not corrected. A name that can't be
    // normalised gives an empty optional, which differs from any text and is refused as well.
    if (NormalisedNickname(a.nickname) != a.nickname)
        return {Status::Failed, QStringLiteral("쓸 수 없는 대화명입니다")};
    if (a.iterations <= 0 || a.salt.empty())
        return {Status::Failed, QStringLiteral("검증값이 올바르지 않습니다")};
    if (!a.created.isValid())
        return {Status::Failed, QStringLiteral("만든 시각이 없습니다")};
    QSqlQuery q(m_db);
    // A taken ID passes quietly; a broken CHECK still fails. The same folded
    // ID reads alike too. Older databases may hold look-alikes already: they stay.
    static const QString insert =
        QStringLiteral("INSERT INTO accounts (id_folded, id, nickname, iterations, salt, stored_key,"
                       " server_key, created, last_sign_in) SELECT ?, ?, ?, ?, ?, ?, ?, ?, ?"
                       " WHERE NOT EXISTS (SELECT 1 FROM accounts WHERE %1 = ?)");
    // Both texts are built once and differ only in what the existing rows are compared by.
    static const QString lookAlike = insert.arg(LookAlikeOf(QStringLiteral("id_folded")));
    static const QString same = insert.arg(QStringLiteral("id_folded"));
    q.prepare(lookAlikesTaken ? lookAlike : same);
    // Values are bound by position: nine in the column order of the INSERT, then the tenth for the
    // WHERE.
    q.addBindValue(Q(FoldedAccountId(a.id)));
    q.addBindValue(Q(a.id));
    q.addBindValue(Q(a.nickname));
    q.addBindValue(a.iterations);
    q.addBindValue(Blob(a.salt.data(), a.salt.size()));
    q.addBindValue(Blob(a.storedKey.data(), a.storedKey.size()));
    q.addBindValue(Blob(a.serverKey.data(), a.serverKey.size()));
    q.addBindValue(Time(a.created));
    q.addBindValue(Time(a.lastSignIn));
    // Must be folded the same way as the column expression chosen above, or a taken ID would not
    // be found.
    q.addBindValue(Q(lookAlikesTaken ? LookAlikeAccountId(a.id) : FoldedAccountId(a.id)));
    if (ChangeOne(q))
        return {Status::Created, {}};
    // No error and no new row means that the WHERE found the ID taken.
    if (m_strLastError.isEmpty())
        return {Status::IdTaken, {}};
    return {Status::Failed, m_strLastError};
}

// Finds an account by its folded ID, so spellings that fold alike reach the same row. An empty
// result with m_strLastError empty means no usable account; with it set, the lookup failed.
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
    // The rows are read once from front to back, so the driver need not cache them.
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

// Changes the name of an existing account and never adds one: an unknown ID gives false with an
// empty m_strLastError.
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

// Iterations, salt and both keys belong together, so one UPDATE replaces all four: a mix of old
// and new would match no password.
bool CAccountStore::SetVerifier(std::u16string_view id, std::int32_t iterations,
                                const std::vector<std::uint8_t>& salt, const AccountKey& storedKey,
                                const AccountKey& serverKey)
{
    m_strLastError.clear();
    if (!m_bOpen) {
        m_strLastError = NotOpenText();
        return false;
    }
    // The keys have a fixed size by type, so only these two can be missing.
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

// An invalid time would store NULL, the same as for an account that has no sign-in recorded.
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

// Removing an unknown ID gives false with an empty m_strLastError, so a caller can tell it from a
// database failure.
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

// Leaves out rows that AccountOf can't read, so the list may be shorter than Count says. An empty
// list may also mean failure; m_strLastError then holds the reason.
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

// Returns 0 for an empty table and for a failure alike; only m_strLastError tells them apart.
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
