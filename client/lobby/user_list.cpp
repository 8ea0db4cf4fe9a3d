/*
 * Keeps users in the order added and refuses duplicates: m_index maps the key of IP and port to a
 * position in m_entries, and FindUser() returns the size when there is none.
 */
#include "user_list.h"

std::u16string CUserList::Key(const UserEntry& user)
{
    // The port takes the last two units, so the key splits back unambiguously.
    std::u16string key = user.ip;
    key.push_back(u'\0');
    // Port 70000 (0x11170) becomes the units 0x1170 and 0x0001.
    key.push_back(static_cast<char16_t>(static_cast<std::uint32_t>(user.port) & 0xFFFF));
    key.push_back(static_cast<char16_t>(static_cast<std::uint32_t>(user.port) >> 16));
    return key;
}

std::size_t CUserList::FindUser(const UserEntry& user) const
{
    const auto it = m_index.find(Key(user));
    return it == m_index.end() ? m_entries.size() : it->second;
}

bool CUserList::AddUser(UserEntry user)
{
    const auto [it, added] = m_index.try_emplace(Key(user), m_entries.size());
    if (added)
        m_entries.push_back(std::move(user));
    return added;
}

void CUserList::Clear()
{
    m_entries.clear();
    m_index.clear();
}
