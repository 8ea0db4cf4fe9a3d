#include "window_placement.h"

#include <algorithm>

QRect KeepInside(const QRect& area, QRect r)
{
    const int x = std::max(area.left(), std::min(r.x(), area.x() + area.width() - r.width()));
    const int y = std::max(area.top(), std::min(r.y(), area.y() + area.height() - r.height()));
    r.moveTo(x, y);
    return r;
}

ChatPlacement PlaceChatWindow(const QRect& area, QPoint wanted, QSize window, QSize panel)
{
    const QRect win = KeepInside(area, QRect(wanted, window));
    return {win, PlacePanel(area, win, panel)};
}

QRect PlacePanel(const QRect& area, const QRect& win, QSize panel)
{
    const auto fits = [&](const QRect& r) { return area.contains(r); };
    // Beside the window its top stays level with the window's where it can.
    const QRect candidates[] = {
        KeepInside(area, QRect(QPoint(win.x() - panel.width(), win.y()), panel)),
        KeepInside(area, QRect(QPoint(win.x() + win.width(), win.y()), panel)),
        KeepInside(area, QRect(QPoint(win.x(), win.y() + win.height()), panel)),
        KeepInside(area, QRect(QPoint(win.x(), win.y() - panel.height()), panel)),
    };
    for (const QRect& c : candidates)
        if (fits(c) && !c.intersects(win))
            return c;
    return candidates[0];
}

QPoint CascadeCorner(const QRect& area, QPoint wanted, QSize window, const QList<QPoint>& taken)
{
    QPoint corner = KeepInside(area, QRect(wanted, window)).topLeft();
    // Bounded: every step moves on, and there are only so many windows.
    for (int i = 0; i <= taken.size() && taken.contains(corner); ++i) {
        QPoint next = corner + QPoint(CASCADE_STEP, CASCADE_STEP);
        if (!area.contains(QRect(next, window)))
            next = area.topLeft() + QPoint(CASCADE_STEP * (i % 4), CASCADE_STEP * (i % 4));
        corner = KeepInside(area, QRect(next, window)).topLeft();
    }
    return corner;
}
