#include "chat_start.h"

// Placeholder until the chat window lands; replaced by the chat change.
void StartChatWindow(int) {}

#include "chat_invitation.h"
std::int32_t ChatBasePort(std::int32_t rowPort) { return rowPort; }
void InviteToChat(const UserEntry&) {}
