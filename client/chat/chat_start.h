#pragma once
// Opening a chat window in one of its two roles.

constexpr int CHAT_ROLE_INVITER = 4;
constexpr int CHAT_ROLE_INVITEE = 5;

#include <QWidget>
#include <functional>

// Told, on the GUI thread, of the window once it is open.
using ChatOpened = std::function<void(QWidget* window)>;

// Callable from any thread; does not wait for the window. Each window takes a
// copy of SelfInfo and PeerInfo as they stand at this call.
void StartChatWindow(int role, ChatOpened opened = {});
