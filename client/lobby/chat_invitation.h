#pragma once
// Inviting the user of a double-clicked row to a chat.

#include "chat_opening.h"
#include "lobby_protocol.h"

#include <cstdint>

// The port both sides derive the chat and file ports from.
std::int32_t ChatBasePort(std::int32_t rowPort);

// On the window thread: opens the chat window as inviter at once, with self
// and the row moved to the chat base port, and sends CHAT_REQUEST to the
// row's lobby listener without waiting for it. A request that cannot be
// delivered within its limit is said in a "connect()" box (or the step that
// failed) and closes that window only. opened is told of the window.
void InviteToChat(const UserEntry& self, const UserEntry& row, ChatOpened opened = {});
