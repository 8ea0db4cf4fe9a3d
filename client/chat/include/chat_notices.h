#pragma once
// A chat that wants the user's eye: a peer opened it, or spoke while it was
// not active. With "알림 표시" on, the window is flagged for attention and a
// notice goes out, which the tray (when the desktop has one) shows. Nothing
// here ever waits or asks.

#include "chat_record.h"

#include <QList>
#include <QObject>
#include <QString>

class QWidget;

class ChatNotices : public QObject {
    Q_OBJECT
public:
    // The one instance, on the GUI thread.
    static ChatNotices& Instance();

signals:
    // who: the sender as the panel names it; text: what to show of it.
    void noticePosted(QWidget* window, const QString& who, const QString& text);
};

// Flags the window and posts the notice, unless notifications are off.
void PostChatNotice(QWidget* window, const QString& who, const QString& text);

// The beginning of a text for a notice: on one line, at most about
// NOTICE_TEXT_MAX characters, cut at a space where there is one, "…" when cut.
constexpr int NOTICE_TEXT_MAX = 40;
QString FirstWords(const QString& text);

// The last text of a batch of the peer's records that says something.
QString LastSaid(const QList<ChatRecord>& records);

// The notice's text when a peer opens a chat.
QString ChatOpenedNotice();
