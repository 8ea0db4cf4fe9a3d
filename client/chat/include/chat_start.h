#pragma once
// The two roles a chat window opens in.

constexpr int CHAT_ROLE_INVITER = 4;
constexpr int CHAT_ROLE_INVITEE = 5;
