#pragma once
// The peer's lines that arrived while a chat was not active: counted, shown
// in the window's title ("대화 (3)") and cleared when the window or its
// panel is activated.

#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

class UnreadCount : public QObject {
public:
    // window: the chat window, whose title is its bare title ("대화") while
    // nothing is unread.
    explicit UnreadCount(QWidget* window);

    // Another window that counts as the chat (its panel).
    void Watch(QWidget* other);
    // Counts the lines unless the chat is active; true when counted.
    bool Add(int lines);
    int Count() const { return m_nUnread; }
    // The chat window or one watched with it is the active window.
    bool ChatActive() const;

    // "대화" with nothing unread, else "대화 (n)".
    static QString Title(const QString& bare, int unread);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Show();

    QWidget* const m_window;
    const QString m_strBareTitle;
    QPointer<QWidget> m_other;
    int m_nUnread = 0;
};
