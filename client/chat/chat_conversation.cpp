/*
 * Carries each text of one chat to the talk panel, the history and, for the peer's texts, the
 * unread count and a notice. A text is made into its line once, so panel and history receive the
 * same string. Attach comes before OwnText and PeerRecords, which use the panel and the counter
 * without a null check.
 */
#include "chat_conversation.h"

#include "chat_lines.h"
#include "chat_notices.h"
#include "talk_dlg.h"
#include "unread_count.h"

#include <QTime>

ChatConversation::ChatConversation(QWidget* window, const QString& ownName, const QString& historyName)
    : m_window(window),
      m_strOwnName(ownName),
      m_strHistoryName(historyName),
      m_history([this](const QString& line) {
          // History messages for the user come through here; one that arrives before Attach is
          // dropped.
          if (m_pTalkDlg)
              m_pTalkDlg->AppendLog(line);
      })
{
}

void ChatConversation::Attach(CTalkDlg* panel)
{
    m_pTalkDlg = panel;
    // Made now, when the window has the title it keeps while nothing is unread.
    m_pUnread = new UnreadCount(m_window);
    m_pUnread->Watch(panel);
}

void ChatConversation::OwnText(const QString& text)
{
    const QString line = ConversationLine(m_strOwnName, QTime::currentTime(), text);
    m_pTalkDlg->AppendLog(line);
    m_history.Record(m_strHistoryName, {line});
}

void ChatConversation::PeerRecords(const QString& peer, const QList<ChatRecord>& records)
{
    // One batch shares one time, and records with empty text give no line: three records with one
    // empty add two to the unread count.
    const QStringList lines = PeerLines(records, peer, QTime::currentTime());
    m_pTalkDlg->AppendLines(lines);
    m_history.Record(m_strHistoryName, lines);
    if (m_pUnread->Add(static_cast<int>(lines.size())))
        PostChatNotice(m_window, peer, FirstWords(LastSaid(records)));
}

void ChatConversation::PeerOpened(const QString& peer)
{
    PostChatNotice(m_window, peer, ChatOpenedNotice());
}

void ChatConversation::OpenHistoryFolder()
{
    m_history.OpenFolder(m_strHistoryName);
}

int ChatConversation::UnreadLines() const
{
    return m_pUnread ? m_pUnread->Count() : 0;
}
