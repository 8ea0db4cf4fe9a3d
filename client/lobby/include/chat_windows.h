#pragma once
// The chats this list window opened, by the user they were opened with, so
// that a second double-click on that user brings the open chat to the front
// instead of inviting again.

#include "lobby_protocol.h"

#include <QPointer>
#include <QWidget>
#include <vector>

class CChatWindows {
public:
    // The window of the chat opened with this user (same ip text and port),
    // or null when there is none or it has been closed.
    QWidget* Find(const UserEntry& user);
    void Add(const UserEntry& user, QWidget* window);

private:
    struct Entry {
        std::u16string ip;
        std::int32_t port;
        QPointer<QWidget> window;
    };
    void DropClosed();
    std::vector<Entry> m_entries;
};

// Brings a window to the front and gives it the keyboard.
void RaiseChatWindow(QWidget* window);
