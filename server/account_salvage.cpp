// Restoring a damaged accounts database. Debian 12's SQLite (3.40) has its
// recovery API only in its shell, neither in the library nor through Qt SQL,
// so the restore is a salvage: every row that can still be read goes into a
// new database, read from both ends of the table so that one bad page loses
// only the rows on it and those the scans cannot reach past it.

#include "account_store.h"

#include "account_statements.h"

#include <QFile>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>

OpenResult CAccountStore::Restore()
{
    OpenResult result = ReplaceWithNew();
    if (result.status == OpenResult::Status::SetAside)
        result.salvaged = Salvage(result.asidePath);
    return result;
}

namespace {

const QString kCompanions[] = {QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral("-journal")};

void RemoveWithCompanions(const QString& path)
{
    QFile::remove(path);
    for (const QString& suffix : kCompanions)
        QFile::remove(path + suffix);
}

// A cut-off file reads as damaged from its first page on: made as long as
// its header says, the missing pages read as damaged ones and the rest is
// found.
void Lengthen(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadWrite))
        return;
    const QByteArray header = f.read(100);
    if (header.size() < 100 || !header.startsWith(QByteArrayLiteral("SQLite format 3\0")))
        return;
    const auto byte = [&](int i) { return static_cast<qint64>(static_cast<unsigned char>(header[i])); };
    const qint64 pageSize = byte(16) << 8 | byte(17);
    const qint64 pages = byte(28) << 24 | byte(29) << 16 | byte(30) << 8 | byte(31);
    const qint64 length = (pageSize == 1 ? 65536 : pageSize) * pages;
    if (length > f.size() && length <= (qint64(1) << 32))
        f.resize(length);
}

} // namespace

int CAccountStore::Salvage(const QString& path)
{
    // A link or a folder held no database of ours; its target is not read.
    const QFileInfo info(path);
    if (info.isSymLink() || !info.isFile())
        return 0;
    // Read from a copy, so that what was set aside stays as it was.
    const QString copy = path + QStringLiteral(".salvage");
    RemoveWithCompanions(copy);
    if (!QFile::copy(path, copy))
        return 0;
    if (QFileInfo::exists(path + QStringLiteral("-wal")))
        QFile::copy(path + QStringLiteral("-wal"), copy + QStringLiteral("-wal"));
    Lengthen(copy);
    int copied = 0;
    const QString connection = m_strConnection + QStringLiteral("-salvage");
    {
        QSqlDatabase source = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        source.setDatabaseName(copy);
        if (source.open()) {
            m_db.transaction();
            for (const QString& statement : {kSelectAll, kSelectAllBackwards}) {
                QSqlQuery q(source);
                q.setForwardOnly(true);
                if (!q.exec(statement))
                    continue;
                // Up to the first row that cannot be read; the other scan
                // comes from the other end. Insert checks every field and
                // skips an ID the first scan copied.
                while (q.next())
                    if (const std::optional<Account> a = AccountOf(q))
                        copied += Insert(*a, false).status == CreateResult::Status::Created;
            }
            m_db.commit();
        }
        source.close();
    }
    QSqlDatabase::removeDatabase(connection);
    RemoveWithCompanions(copy);
    return copied;
}
