#pragma once
// Opening a chat window in one of its two roles.

constexpr int CHAT_ROLE_INVITER = 4;
constexpr int CHAT_ROLE_INVITEE = 5;

// Callable from any thread; does not wait for the window. Each window takes a
// copy of SelfInfo and PeerInfo as they stand at this call.
void StartChatWindow(int role);
