#pragma once
// The accounts that users sign in with, in an SQLite database beside the
// registry (ACCOUNTS_FILE_NAME in the state folder). Only a SCRAM-SHA-256
// verifier of each password is kept, never the password.
//
//   table accounts (WITHOUT ROWID), schema version 1 in PRAGMA user_version:
//     id_folded     TEXT PRIMARY KEY   FoldedAccountId(id): IDs are unique without regard to case
//     id            TEXT NOT NULL      as signed up
//     nickname      TEXT NOT NULL
//     iterations    INTEGER NOT NULL   > 0
//     salt          BLOB NOT NULL      not empty
//     stored_key    BLOB NOT NULL      32 bytes
//     server_key    BLOB NOT NULL      32 bytes
//     created       INTEGER NOT NULL   ms since the epoch, UTC
//     last_sign_in  INTEGER            ms since the epoch, UTC; NULL when never
//
// The file is in WAL mode and the owner's alone (0600). Opening checks the
// header, the version and the schema; only when a log or journal is left
// beside the file (the last run did not end cleanly) does it read every page,
// which takes longer as accounts grow. After that, each call but All and
// Count is one statement on one row by its key.
//
// One object per database, used on the thread that opened it (a Qt SQL
// connection may not change threads); calls run before they return.

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QSqlQuery;

inline const QString ACCOUNTS_FILE_NAME = QStringLiteral("accounts.sqlite");

using AccountKey = std::array<std::uint8_t, 32>;

struct Account {
    std::u16string id;
    std::u16string nickname;
    std::int32_t iterations = 0;
    std::vector<std::uint8_t> salt;
    AccountKey storedKey{};
    AccountKey serverKey{};
    QDateTime created;
    QDateTime lastSignIn; // null when never

    bool operator==(const Account&) const = default;
};

struct OpenResult {
    enum class Status {
        Opened, // the saved accounts, or a new empty database
        Damaged, // damaged or not ours: left as it is, and closed until Restore or StartEmpty
        SetAside, // (Restore, StartEmpty) renamed to asidePath with its -wal, -shm, -journal; a new one opened
        Unusable, // could not be opened nor moved, or made by a newer server: the server goes on without accounts
    };
    Status status = Status::Unusable;
    QString asidePath;
    QString reason; // why the file was not used
    int salvaged = 0; // Restore: the accounts it could read
};

struct CreateResult {
    enum class Status { Created, IdTaken, Failed };
    Status status = Status::Failed;
    QString error; // Failed: why
};

class CAccountStore {
public:
    CAccountStore();
    ~CAccountStore();
    CAccountStore(const CAccountStore&) = delete;
    CAccountStore& operator=(const CAccountStore&) = delete;

    // Called once. A damaged file is left where it is until the operator
    // chooses, so that a broken file never frees its IDs for the taking.
    OpenResult Open(const QString& folder);
    // After Damaged: the file goes aside as the registry's does (nobody
    // loses what they may want to look at) and a new one takes its place,
    // with every account that could be read from it, or empty.
    OpenResult Restore();
    OpenResult StartEmpty();
    bool IsOpen() const { return m_bOpen; }
    QString FilePath() const { return m_strPath; }

    // The ID must be allowed and the nickname normalised (account_rules.h);
    // an ID that reads like a taken one (LookAlikeAccountId) is taken.
    CreateResult Create(const Account& account) { return Insert(account, true); }
    // Without regard to case.
    std::optional<Account> Find(std::u16string_view id);
    // These return false when there is no such account or the statement
    // failed (LastError() says which).
    bool SetNickname(std::u16string_view id, std::u16string_view nickname);
    bool SetVerifier(std::u16string_view id, std::int32_t iterations, const std::vector<std::uint8_t>& salt,
                     const AccountKey& storedKey, const AccountKey& serverKey);
    bool RecordSignIn(std::u16string_view id, const QDateTime& when);
    bool Remove(std::u16string_view id);
    // Ordered by ID without regard to case, for the server window's list.
    std::vector<Account> All();
    int Count();

    // The last statement's error; empty when it worked.
    QString LastError() const { return m_strLastError; }

private:
    enum class Check { Ok, Fresh, Damaged, Unusable, NeedsWriting };
    // Whether the file can be used, looked at without changing it; leaves it closed.
    Check Inspect(QString* reason);
    // everyPage: also read every page, not only the header and the schema.
    Check Examine(bool readOnly, bool everyPage, QString* reason);
    bool OpenForUse(bool fresh, QString* reason);
    // Renames the file and what belongs to it aside and opens a new one.
    OpenResult ReplaceWithNew();
    // Copies every account that can be read from the file at path.
    int Salvage(const QString& path);
    // Create; without lookAlikesTaken only the same folded ID is taken, so
    // that a salvage keeps look-alikes made before they were refused.
    CreateResult Insert(const Account& account, bool lookAlikesTaken);
    // Runs a prepared statement that changes at most one row: whether it did.
    bool ChangeOne(QSqlQuery& q);
    void Close();

    const QString m_strConnection;
    QSqlDatabase m_db;
    QString m_strPath;
    bool m_bOpen = false;
    bool m_damaged = false; // found so by Open, not replaced yet
    QString m_strLastError;
};
