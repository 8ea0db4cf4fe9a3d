#pragma once
// The registry of online users: one ordered list of entries, in order of
// registration, and the table model the server window shows. Request
// handling changes it, the push and the saved state read snapshots of it,
// the view shows it; there is no other copy.

#include "lobby_protocol.h"

#include <QAbstractTableModel>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Rows the registry holds at most: clients refuse longer lists.
constexpr std::int32_t MAX_REGISTRY_ROWS = LOBBY_MAX_ENTRIES;

// The registry as it stood at one moment, for the threads that push and
// save it. Keys tell rows apart even when two name the same address.
struct RegistrySnapshot {
    std::vector<UserEntry> users;
    std::vector<std::uint64_t> keys;
    // Where each row's LOGIN came from (empty when unknown).
    std::vector<std::u16string> loginFrom;
    // Entries gone from the registry that get this list once more, with the
    // keys their rows had: an account signed in elsewhere learns it so.
    std::vector<UserEntry> farewellUsers;
    std::vector<std::uint64_t> farewellKeys;
};

class CUserRegistry : public QAbstractTableModel {
public:
    using Clock = std::chrono::steady_clock;

    enum Column { COL_IP, COL_PORT, COL_ID, COL_NICKNAME, COLUMN_COUNT };

    explicit CUserRegistry(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

    // Appends the entry as a new last row; returns the row's key. loginFrom:
    // the source address of the connection that registered it.
    std::uint64_t AddUser(UserEntry e, Clock::time_point registeredAt = Clock::now(),
                          std::u16string loginFrom = {});
    // The first row whose ip text and port both equal e's; UserCount() when none does.
    [[nodiscard]] std::int32_t FindUser(const UserEntry& e) const;
    // As FindUser, among the rows that a LOGOUT from this address may remove:
    // those listed at that address, or registered from it. An empty (unknown)
    // address may remove none.
    [[nodiscard]] std::int32_t FindRemovable(const UserEntry& e, std::u16string_view from) const;
    // The row signed in with this account ID (any case); UserCount() when none is.
    [[nodiscard]] std::int32_t FindAccount(std::u16string_view id) const;
    // Rows registered from this address, those of the account left out.
    [[nodiscard]] std::int32_t CountFrom(std::u16string_view from, std::u16string_view exceptAccount = {}) const;
    // Rows signed in with this account ID (any case).
    [[nodiscard]] std::int32_t CountAccount(std::u16string_view id) const;
    // Gives every row of the account its new name; true when one changed.
    bool RenameAccount(std::u16string_view id, const std::u16string& nickname);
    // A position outside the registry changes nothing.
    void RemoveUserAt(std::int32_t nPosition);

    std::int32_t UserCount() const { return static_cast<std::int32_t>(m_rows.size()); }
    const UserEntry& At(std::int32_t nRow) const { return m_rows[static_cast<std::size_t>(nRow)].entry; }
    std::vector<UserEntry> Users() const;
    std::uint64_t KeyAt(std::int32_t nRow) const { return m_rows[static_cast<std::size_t>(nRow)].key; }
    std::optional<std::int32_t> RowOfKey(std::uint64_t key) const;
    Clock::time_point RegisteredAt(std::int32_t nRow) const
    {
        return m_rows[static_cast<std::size_t>(nRow)].registeredAt;
    }
    std::shared_ptr<const RegistrySnapshot> Snapshot() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    struct Row {
        UserEntry entry;
        std::uint64_t key;
        Clock::time_point registeredAt;
        std::u16string loginFrom;
    };

    std::vector<Row> m_rows;
    std::uint64_t m_nNextKey = 1;
};
