#pragma once
// What the talk panel shows of a conversation: one line per text, starting
// with who said it and when, and the one line that tells a chat has ended.

#include "lobby_protocol.h"

#include <QString>
#include <QTime>
#include <cstdint>

// "who HH:MM text". The text stays as it came: the panel shows plain text.
QString ConversationLine(const QString& who, const QTime& at, const QString& text);

// How the own side is named in its panel: the ID typed at login, else "나".
// GUI thread only.
QString OwnChatName();
void SetOwnChatName(const QString& id);

// How the peer is named: its nickname or ID when the list knows one, else its
// address.
QString PeerChatName(const UserEntry& peer);

// A record whose text is empty only changes the skin (or carries nothing):
// it adds no line.
bool AddsConversationLine(const std::u16string& text);

enum class ChatEnd {
    PeerQuit, // CHAT_QUIT arrived
    ConnectionLost, // the connection ended or a read failed
    NeverConnected, // the peer could not be reached
    Closing, // this window is closing: nothing to show
};

// The line shown once when a chat ends; empty for Closing.
QString ChatEndLine(ChatEnd end);

// Status texts while an invitation waits, and after it waited too long.
QString WaitingStatus();
QString NoAnswerLine();
