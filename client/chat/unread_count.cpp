#include "unread_count.h"

#include <QApplication>
#include <QEvent>
#include <QWidget>

UnreadCount::UnreadCount(QWidget* window) : QObject(window), m_window(window), m_strBareTitle(window->windowTitle())
{
    m_window->installEventFilter(this);
}

void UnreadCount::Watch(QWidget* other)
{
    m_other = other;
    other->installEventFilter(this);
}

bool UnreadCount::ChatActive() const
{
    const QWidget* active = QApplication::activeWindow();
    return active && (active == m_window || active == m_other);
}

bool UnreadCount::Add(int lines)
{
    if (lines <= 0 || ChatActive())
        return false;
    m_nUnread += lines;
    Show();
    return true;
}

QString UnreadCount::Title(const QString& bare, int unread)
{
    return unread > 0 ? QStringLiteral("%1 (%2)").arg(bare).arg(unread) : bare;
}

bool UnreadCount::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && m_nUnread > 0) {
        m_nUnread = 0;
        Show();
    }
    return QObject::eventFilter(watched, event);
}

void UnreadCount::Show()
{
    m_window->setWindowTitle(Title(m_strBareTitle, m_nUnread));
}
