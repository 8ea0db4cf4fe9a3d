#pragma once
// Opening a chat window from the lobby: by a double-click (inviter) or by a
// request that arrived on the lobby listener (invitee).

#include "chat_start.h"
#include "invitation_slot.h"
#include "lobby_protocol.h"

#include <QWidget>
#include <functional>

// Told, on the GUI thread, of the window once it is open.
using ChatOpened = std::function<void(QWidget* window)>;

// Callable from any thread; does not wait for the window. The window keeps
// its own copies of both ends: self is this client as the chat knows it,
// peer the other side. An invited window gets a base port of its own for
// the files it receives, and holds its places as InvitedPlaces tells.
void StartChatWindow(int role, UserEntry self, const UserEntry& peer, InvitedPlaces places = {},
                     ChatOpened opened = {});
