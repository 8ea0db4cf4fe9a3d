#include "list_position.h"

#include "client_settings.h"
#include "window_placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

void RestoreListPosition(QWidget* window)
{
    const auto pos = ClientSettings::ListWindowPos();
    if (!pos)
        return;
    // A screen that has gone since leaves the window on the primary one.
    QScreen* screen = QGuiApplication::screenAt(*pos);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    window->move(KeepInside(screen->availableGeometry(), QRect(*pos, window->size())).topLeft());
}

void RememberListPosition(const QWidget* window)
{
    ClientSettings::SetListWindowPos(window->pos());
}
