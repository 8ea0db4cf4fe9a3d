#include "chat_screen.h"

#include "window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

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
    if (!panel->isVisible())
        panel->show();
}
