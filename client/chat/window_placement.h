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

// A top-left corner for a new chat window: the wanted one, moved down and to
// the right by CASCADE_STEP for every open window already sitting there, and
// back to the area's top-left when the cascade would leave the area.
constexpr int CASCADE_STEP = 28;
QPoint CascadeCorner(const QRect& area, QPoint wanted, QSize window, const QList<QPoint>& taken);

// r moved (not resized) so that as much of it as possible lies inside area;
// its top-left corner stays inside when it is larger than the area.
QRect KeepInside(const QRect& area, QRect r);
