#pragma once
// Where the lines of one conversation go: the talk panel, the history file,
// the unread count in the window's title, and a notice while the chat is not
// active. The chat window says what was said; this decides where it shows.

#include "chat_history.h"
#include "chat_record.h"

#include <QList>
#include <QString>

class CTalkDlg;
class QWidget;
class UnreadCount;

class ChatConversation {
public:
    // window: the chat window, which owns the panel and the unread count;
    // ownName: how this side's own lines are named; historyName: the peer's
    // history folder, one per peer (its ID when it has one).
    ChatConversation(QWidget* window, const QString& ownName, const QString& historyName);

    // Once the panel exists and the window has its title; lines before that
    // have nowhere to go.
    void Attach(CTalkDlg* panel);
    void OwnText(const QString& text);
    // peer: the peer as the panel names it.
    void PeerRecords(const QString& peer, const QList<ChatRecord>& records);
    // An invited chat has reached the peer that opened it.
    void PeerOpened(const QString& peer);
    void OpenHistoryFolder();
    int UnreadLines() const;

private:
    QWidget* const m_window;
    const QString m_strOwnName;
    const QString m_strHistoryName;
    CTalkDlg* m_pTalkDlg = nullptr;
    UnreadCount* m_pUnread = nullptr; // child of the window, from Attach on
    ChatHistory m_history;
};
