#pragma once
// The tray icon of a logged-in client, where the desktop has a tray: its menu
// shows the list window, opens the settings or ends the client, and it shows
// the chats' notices. Without a tray there is no icon and notices are not
// shown; the chat windows still flag themselves and count unread lines. A tray
// that appears later gets the icon.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>

class QMenu;
class QSystemTrayIcon;
class QWidget;

class CTrayNotifier : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> showList;
        std::function<void()> openSettings;
        std::function<void()> quit;
    };
    explicit CTrayNotifier(Actions actions, QObject* parent = nullptr);
    ~CTrayNotifier() override;

    // An icon is in the tray.
    bool Shown() const;
    // Who is logged in, after the program's name in the icon's tooltip.
    void SetUser(const QString& name);
    QString ToolTip() const { return m_strToolTip; }
    // How long a notice stays, in milliseconds.
    static constexpr int NOTICE_MS = 5000;
    // How often a client without a tray looks for one that appeared.
    static constexpr int TRAY_POLL_MS = 2000;

private:
    void ShowIcon();
    void OnNotice(QWidget* window, const QString& who, const QString& text);
    void OnNoticeClicked();

    const Actions m_actions;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_icon = nullptr; // child of this object; null without a tray
    QPointer<QWidget> m_noticeWindow; // the chat of the last notice
    QTimer m_trayWatch; // runs while there is no tray
    QString m_strToolTip;
};
