#include "tray_notifier.h"

#include "app_icon.h"
#include "chat_notices.h"
#include "chat_windows.h"

#include <QCoreApplication>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

CTrayNotifier::CTrayNotifier(Actions actions, QObject* parent)
    : QObject(parent), m_actions(std::move(actions)), m_strToolTip(QCoreApplication::applicationName())
{
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        ShowIcon();
        return;
    }
    // A tray may come later (a panel started after the client): look now and
    // then, one question to the display server each time, until there is one.
    m_trayWatch.setInterval(TRAY_POLL_MS);
    connect(&m_trayWatch, &QTimer::timeout, this, [this] {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            return;
        m_trayWatch.stop();
        ShowIcon();
    });
    m_trayWatch.start();
}

void CTrayNotifier::ShowIcon()
{
    // Each action runs after the menu has closed: "종료" may ask first, and
    // ending removes this icon and its menu.
    const auto later = [this](const std::function<void()>& action) {
        return [this, action] { QMetaObject::invokeMethod(this, action, Qt::QueuedConnection); };
    };
    m_menu = std::make_unique<QMenu>();
    m_menu->addAction(QStringLiteral("목록 보기"), this, later(m_actions.showList));
    m_menu->addAction(QStringLiteral("설정"), this, later(m_actions.openSettings));
    m_menu->addSeparator();
    m_menu->addAction(QStringLiteral("종료"), this, later(m_actions.quit));

    m_icon = new QSystemTrayIcon(AppIcon(), this);
    m_icon->setToolTip(m_strToolTip);
    m_icon->setContextMenu(m_menu.get());
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            m_actions.showList();
    });
    connect(m_icon, &QSystemTrayIcon::messageClicked, this, &CTrayNotifier::OnNoticeClicked);
    connect(&ChatNotices::Instance(), &ChatNotices::noticePosted, this, &CTrayNotifier::OnNotice);
    m_icon->show();
}

void CTrayNotifier::SetUser(const QString& name)
{
    m_strToolTip = name.isEmpty() ? QCoreApplication::applicationName()
                                  : QStringLiteral("%1 - %2").arg(QCoreApplication::applicationName(), name);
    if (m_icon)
        m_icon->setToolTip(m_strToolTip);
}

CTrayNotifier::~CTrayNotifier()
{
    // The icon goes before the menu it shows.
    delete m_icon;
}

bool CTrayNotifier::Shown() const
{
    return m_icon && m_icon->isVisible();
}

void CTrayNotifier::OnNotice(QWidget* window, const QString& who, const QString& text)
{
    m_noticeWindow = window;
    m_icon->showMessage(who, text, QSystemTrayIcon::Information, NOTICE_MS);
}

void CTrayNotifier::OnNoticeClicked()
{
    if (m_noticeWindow)
        RaiseChatWindow(m_noticeWindow);
    else
        m_actions.showList();
}
