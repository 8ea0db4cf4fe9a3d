#pragma once
// The client's lobby listener: one message per accepted connection, a user
// list from the server or a chat request from another client.

#include "lobby_protocol.h"
#include "socket.h"
#include "user_list.h"

#include <chrono>
#include <optional>

class CListDlg;

// The longest a sender may take over one message; one that stalls is dropped
// so that later lists and invitations still get through.
constexpr std::chrono::seconds LISTENER_CONNECTION_TIMEOUT{3};
// Four times the ports of one address: a larger count is not a list of this
// lobby, and its connection is dropped before anything is read for it.
constexpr std::int32_t MAX_LIST_ENTRIES = 4 * 65536;

// Connections read at once; when more come, the oldest gives way.
constexpr std::size_t MAX_LISTENER_CONNECTIONS = 16;

enum class ListenerRead { More, Done, Bad };
// One receive of what the message in received still lacks. Done once the
// whole message is in received; Bad when the connection ended early, failed
// or announced more than MAX_LIST_ENTRIES entries.
ListenerRead ReadListenerPiece(Socket& connection, Bytes& received);

// Reads one whole message before the deadline. nullopt when it ended early,
// stalled, failed or announced more than MAX_LIST_ENTRIES entries. Memory
// grows only with bytes that arrived, never with the count.
std::optional<ListenerMessage> ReadListenerMessage(Socket& connection,
                                                   std::chrono::steady_clock::time_point deadline);

// The rows a user list gives: in the order received, without this client's own
// entry (its LOGIN address and port) and without repeats.
CUserList BuildUserList(std::vector<UserEntry> users, std::u16string_view ownIp, std::int32_t ownPort);

// Serves dlg's listening socket, every connection side by side, until dlg stops it.
void LobbyListenerThread(CListDlg* dlg);
