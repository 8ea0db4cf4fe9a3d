#pragma once
// Where a chat window and its talk panel go on the screen: inside the
// screen's available area, the panel glued to the window's left side, or to
// its right, or below (above) it when there is no room. Pure geometry.

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

struct ChatPlacement {
    QRect window;
    QRect panel;
};

// The window keeps the wanted top-left corner as far as the area allows; the
// panel then takes the first side where it fits whole. When it fits nowhere
// whole, it goes left and is kept inside the area.
ChatPlacement PlaceChatWindow(const QRect& area, QPoint wanted, QSize window, QSize panel);
// The panel's place beside a window that stays where it is.
QRect PlacePanel(const QRect& area, const QRect& window, QSize panel);

// Where a new chat window goes: its top-left corner at the middle of the
// area when it and its panel fit there, else its middle there; then a
// step down and to the right for every open chat window (taken: their
// top-left corners) already sitting where it would go; back near the area's
// top-left corner when the cascade reaches the area's edge.
constexpr int CASCADE_STEP = 28;
ChatPlacement PlaceNewChatWindow(const QRect& area, QSize window, QSize panel, const QList<QPoint>& taken);

// r moved (not resized) so that as much of it as possible lies inside area;
// its top-left corner stays inside when it is larger than the area.
QRect KeepInside(const QRect& area, QRect r);
