/*
 * Keeps the registered users as rows of a Qt table model, announcing insertions, removals and
 * renames so that attached views follow them. FindUser, FindRemovable and FindAccount give a row
 * position, with the row count standing for no match, and RemoveUserAt takes either. Positions
 * shift when an earlier row is removed, so each added row also gets a key, which RowOfKey turns
 * back into its present position. Users and Snapshot hand out copies that later changes to the
 * rows leave alone.
 */
#include "user_registry.h"

#include "account_rules.h"

#include <algorithm>

namespace {

// headerData indexes this by column, so the order has to follow the COL_ values.
const char* const kHeadings[] = {"IP", "Port", "ID", "사용자 대화명"};

bool SameAccountId(std::u16string_view a, std::u16string_view b)
{
    return FoldedAccountId(a) == FoldedAccountId(b);
}

QString ToQString(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

} // namespace

std::uint64_t CUserRegistry::AddUser(UserEntry e, Clock::time_point registeredAt, std::u16string loginFrom)
{
    const int nRow = UserCount();
    // Qt wants an insertion announced before the rows change and closed after it. The new row goes
    // last: with 3 rows present, first and last are both 3.
    beginInsertRows({}, nRow, nRow);
    const std::uint64_t key = m_nNextKey++;
    m_rows.push_back(Row{std::move(e), key, registeredAt, std::move(loginFrom)});
    endInsertRows();
    return key;
}

std::int32_t CUserRegistry::FindUser(const UserEntry& e) const
{
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) {
        return r.entry.ip == e.ip && r.entry.port == e.port;
    });
    return static_cast<std::int32_t>(it - m_rows.begin());
}

// Beyond the ip and port that FindUser compares, the request must come from the entry's own
// address or from the one it was registered from. Otherwise the result is the row count, and
// RemoveUserAt then does nothing.
std::int32_t CUserRegistry::FindRemovable(const UserEntry& e, std::u16string_view from) const
{
    // Rows brought back by a restart know no source either: they must not match.
    if (from.empty())
        return UserCount();
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) {
        return r.entry.ip == e.ip && r.entry.port == e.port && (r.entry.ip == from || r.loginFrom == from);
    });
    return static_cast<std::int32_t>(it - m_rows.begin());
}

std::int32_t CUserRegistry::FindAccount(std::u16string_view id) const
{
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) {
        // Rows may have an empty ID, so without the first test an empty id would match one of
        // them.
        return !id.empty() && SameAccountId(r.entry.id, id);
    });
    return static_cast<std::int32_t>(it - m_rows.begin());
}

// An empty exceptAccount leaves nobody out. Three rows from one address, one of them kim's, give 3
// without an exception and 2 with kim as the exception.
std::int32_t CUserRegistry::CountFrom(std::u16string_view from, std::u16string_view exceptAccount) const
{
    return static_cast<std::int32_t>(std::count_if(m_rows.begin(), m_rows.end(), [&](const Row& r) {
        return r.loginFrom == from && (exceptAccount.empty() || !SameAccountId(r.entry.id, exceptAccount));
    }));
}

std::int32_t CUserRegistry::CountAccount(std::u16string_view id) const
{
    return static_cast<std::int32_t>(std::count_if(m_rows.begin(), m_rows.end(), [&](const Row& r) {
        return !id.empty() && SameAccountId(r.entry.id, id);
    }));
}

bool CUserRegistry::RenameAccount(std::u16string_view id, const std::u16string& nickname)
{
    bool bChanged = false;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        Row& r = m_rows[i];
        // Rows that already have the nickname are passed over, so a call that changes nothing
        // emits no signal and returns false.
        if (id.empty() || !SameAccountId(r.entry.id, id) || r.entry.nickname == nickname)
            continue;
        r.entry.nickname = nickname;
        const QModelIndex cell = index(static_cast<int>(i), COL_NICKNAME);
        emit dataChanged(cell, cell);
        bChanged = true;
    }
    return bChanged;
}

void CUserRegistry::RemoveUserAt(std::int32_t nPosition)
{
    // FindUser gives the count when nothing matches.
    if (nPosition < 0 || nPosition >= UserCount())
        return;
    beginRemoveRows({}, nPosition, nPosition);
    m_rows.erase(m_rows.begin() + nPosition);
    endRemoveRows();
}

std::vector<UserEntry> CUserRegistry::Users() const
{
    std::vector<UserEntry> users;
    users.reserve(m_rows.size());
    for (const Row& r : m_rows)
        users.push_back(r.entry);
    return users;
}

std::optional<std::int32_t> CUserRegistry::RowOfKey(std::uint64_t key) const
{
    const auto it = std::find_if(m_rows.begin(), m_rows.end(), [&](const Row& r) { return r.key == key; });
    if (it == m_rows.end())
        return std::nullopt;
    return static_cast<std::int32_t>(it - m_rows.begin());
}

// The three lists are filled in step: index i in users, keys and loginFrom speaks of the same row.
std::shared_ptr<const RegistrySnapshot> CUserRegistry::Snapshot() const
{
    auto snapshot = std::make_shared<RegistrySnapshot>();
    snapshot->users.reserve(m_rows.size());
    snapshot->keys.reserve(m_rows.size());
    for (const Row& r : m_rows) {
        snapshot->users.push_back(r.entry);
        snapshot->keys.push_back(r.key);
        snapshot->loginFrom.push_back(r.loginFrom);
    }
    return snapshot;
}

int CUserRegistry::rowCount(const QModelIndex& parent) const
{
    // Cells of a table have no children, so a valid parent gives 0.
    return parent.isValid() ? 0 : UserCount();
}

int CUserRegistry::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : COLUMN_COUNT;
}

QVariant CUserRegistry::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= UserCount() || role != Qt::DisplayRole)
        return {};
    const UserEntry& e = At(index.row());
    switch (index.column()) {
    case COL_IP:
        return ToQString(e.ip);
    case COL_PORT:
        return QString::number(e.port);
    case COL_ID:
        return ToQString(e.id);
    case COL_NICKNAME:
        return ToQString(e.nickname);
    default:
        return {};
    }
}

QVariant CUserRegistry::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section >= COLUMN_COUNT)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (role == Qt::DisplayRole)
        return QString::fromUtf8(kHeadings[section]);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}
