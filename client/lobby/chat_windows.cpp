/*
 * Tracks chat windows by the peer's address and port. Lookups and additions both drop closed
 * windows first, so stale entries do not pile up.
 */
#include "chat_windows.h"

#include <algorithm>

void CChatWindows::DropClosed()
{
    // A closed chat window is hidden at once and deleted a little later.
    std::erase_if(m_entries, [](const Entry& e) { return e.window.isNull() || !e.window->isVisible(); });
}

QWidget* CChatWindows::Find(const UserEntry& user)
{
    DropClosed();
    const auto it = std::find_if(m_entries.begin(), m_entries.end(),
                                 [&](const Entry& e) { return e.ip == user.ip && e.port == user.port; });
    return it == m_entries.end() ? nullptr : it->window.data();
}

void CChatWindows::Add(const UserEntry& user, QWidget* window)
{
    DropClosed();
    // The window should be visible before the next Find or Add, which would otherwise drop it.
    m_entries.push_back({user.ip, user.port, window});
}

void RaiseChatWindow(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}
