#pragma once
// The client's process-wide records of its own address and of the current chat
// peer. Several threads read and write them, so each is one small locked value.

#include "lobby_protocol.h"

#include <atomic>
#include <mutex>

class SharedUserEntry {
public:
    UserEntry Get() const
    {
        std::lock_guard lock(m_mutex);
        return m_entry;
    }
    void Set(const UserEntry& entry)
    {
        std::lock_guard lock(m_mutex);
        m_entry = entry;
    }
    void SetIp(const std::u16string& ip)
    {
        std::lock_guard lock(m_mutex);
        m_entry.ip = ip;
    }
    void SetPort(std::int32_t port)
    {
        std::lock_guard lock(m_mutex);
        m_entry.port = port;
    }

private:
    mutable std::mutex m_mutex;
    UserEntry m_entry;
};

extern SharedUserEntry SelfInfo;
extern SharedUserEntry PeerInfo;

// The port the server assigned at LOGIN. LOGOUT and the own-entry test use it,
// while SelfInfo's port follows invitations (chat and file ports).
extern std::atomic<std::int32_t> g_loginPort;

void SetPeerInfo(const UserEntry& entry);
