#pragma once
// Opening a chat window from the lobby: by a double-click (inviter) or by a
// request that arrived on the lobby listener (invitee).

#include "chat_start.h"
#include "invitation_slot.h"

#include <QWidget>
#include <functional>

// Told, on the GUI thread, of the window once it is open.
using ChatOpened = std::function<void(QWidget* window)>;

// Callable from any thread; does not wait for the window. Each window takes a
// copy of SelfInfo and PeerInfo as they stand at this call; an invited window
// gets a base port of its own for the files it receives, and holds slot until
// it has reached its inviter.
void StartChatWindow(int role, InvitationSlot slot = {}, ChatOpened opened = {});
