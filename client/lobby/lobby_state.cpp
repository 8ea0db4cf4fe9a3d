/*
 * Defines the lobby's process-wide state, two shared user entries and an atomic port that starts
 * at 0.
 */
#include "lobby_state.h"

SharedUserEntry SelfInfo;
SharedUserEntry PeerInfo;
std::atomic<std::int32_t> g_loginPort{0};

void SetPeerInfo(const UserEntry& entry)
{
    PeerInfo.Set(entry);
}
