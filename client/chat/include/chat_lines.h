#pragma once
// What the talk panel shows of a conversation: one line per text, starting
// with who said it and when, and the one line that tells a chat has ended.

#include "chat_end.h"
#include "chat_record.h"
#include "lobby_protocol.h"

#include <QList>
#include <QStringList>

#include <QString>
#include <QTime>
#include <cstdint>

// "who HH:MM text". The text stays as it came: the panel shows plain text.
QString ConversationLine(const QString& who, const QTime& at, const QString& text);

// How the own side is named in its panel: its entry's ID (the one typed at
// login), else "나".
QString OwnChatName(const UserEntry& self);

// How the peer is named: its nickname or ID when the list knows one, else its
// address.
QString PeerChatName(const UserEntry& peer);
// The peer's history folder: its account ID when it has one, so that a
// renamed peer keeps one folder; else the name the panel shows.
QString PeerHistoryName(const UserEntry& peer);
// The chat window's title: "대화", then the peer's name and ID when it has an account.
QString ChatWindowTitle(const UserEntry& peer);

// The lines a batch of the peer's records adds, in order; empty texts add none.
QStringList PeerLines(const QList<ChatRecord>& records, const QString& who, const QTime& at);

// A record whose text is empty only changes the skin (or carries nothing):
// it adds no line.
bool AddsConversationLine(const std::u16string& text);

// The line shown once when a chat ends; empty for Stopped.
QString ChatEndLine(ChatEnd end);

// Status texts while an invitation waits, and after it waited too long.
QString WaitingStatus();
QString NoAnswerLine();
// Said once the wait for the invited peer is over, when other addresses tried first.
QString StrangersRefusedLine(int count);
