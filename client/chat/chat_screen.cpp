#include "chat_screen.h"

#include "window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

QRect AvailableAreaOf(const QWidget* widget)
{
    QScreen* s = widget->screen() ? widget->screen() : QGuiApplication::primaryScreen();
    return s->availableGeometry();
}

void PlaceNewChat(QWidget* window, QWidget* panel, const QList<QPoint>& taken)
{
    window->move(PlaceNewChatWindow(AvailableAreaOf(window), window->size(), panel->size(), taken).window.topLeft());
    GluePanel(window, panel);
}

void KeepChatOnScreen(QWidget* window, QWidget* panel)
{
    const ChatPlacement placed = PlaceChatWindow(AvailableAreaOf(window), window->pos(), window->size(), panel->size());
    if (placed.window.topLeft() != window->pos())
        window->move(placed.window.topLeft());
    GluePanel(window, panel);
}

void GluePanel(const QWidget* window, QWidget* panel)
{
    // Left of the window where there is room, else right, below or above it.
    const QRect place = PlacePanel(AvailableAreaOf(window), window->frameGeometry(), panel->size());
    if (panel->geometry() != place)
        panel->setGeometry(place);
    // Shown only once its chat is on the screen: a panel mapped before its
    // chat is not taken by the window manager as that chat's transient, and
    // would then stay under it.
    const QWindow* chat = window->windowHandle();
    if (!panel->isVisible() && chat && chat->isExposed())
        panel->show();
}
