#pragma once
// Inviting the user of a double-clicked row to a chat.

#include "chat_opening.h"
#include "lobby_protocol.h"

#include <cstdint>

// The port both sides derive the chat and file ports from.
std::int32_t ChatBasePort(std::int32_t rowPort);

// Sends CHAT_REQUEST to the row's lobby listener, moves SelfInfo's port to the
// chat base port, sets PeerInfo and opens the chat window as inviter.
// opened is told of the chat window once it is open.
void InviteToChat(const UserEntry& row, ChatOpened opened = {});
