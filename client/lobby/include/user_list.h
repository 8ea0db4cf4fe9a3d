#pragma once
// The list window's model of online users: entries in the order they were
// added, never two with the same ip text and port. The repeat test goes
// through a hash index, so building a list of n users costs O(n).

#include "lobby_protocol.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

class CUserList {
public:
    // Index of the first entry whose ip text (unit for unit) and port equal
    // the user's; Count() when there is none. Nickname and id do not count.
    std::size_t FindUser(const UserEntry& user) const;
    // Appends the user unless FindUser finds it; false for a repeat.
    bool AddUser(UserEntry user);
    void Clear();
    std::size_t Count() const { return m_entries.size(); }
    const std::vector<UserEntry>& Entries() const { return m_entries; }

private:
    static std::u16string Key(const UserEntry& user);

    std::vector<UserEntry> m_entries;
    std::unordered_map<std::u16string, std::size_t> m_index;
};
