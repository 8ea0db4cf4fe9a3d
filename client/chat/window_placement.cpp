#include "window_placement.h"

#include <algorithm>
#include <array>

QRect KeepInside(const QRect& area, QRect r)
{
    const int x = std::max(area.left(), std::min(r.x(), area.x() + area.width() - r.width()));
    const int y = std::max(area.top(), std::min(r.y(), area.y() + area.height() - r.height()));
    r.moveTo(x, y);
    return r;
}

namespace {

// Left, right, below, above; each kept inside the area, the panel's top level
// with the window's where it can be.
std::array<QRect, 4> PanelCandidates(const QRect& area, const QRect& win, QSize panel)
{
    return {KeepInside(area, QRect(QPoint(win.x() - panel.width(), win.y()), panel)),
            KeepInside(area, QRect(QPoint(win.x() + win.width(), win.y()), panel)),
            KeepInside(area, QRect(QPoint(win.x(), win.y() + win.height()), panel)),
            KeepInside(area, QRect(QPoint(win.x(), win.y() - panel.height()), panel))};
}

bool Fits(const QRect& area, const QRect& win, const QRect& candidate)
{
    return area.contains(candidate) && !candidate.intersects(win);
}

bool FitsBeside(const QRect& area, const QRect& win, QSize panel)
{
    const auto candidates = PanelCandidates(area, win, panel);
    return std::any_of(candidates.begin(), candidates.end(), [&](const QRect& c) { return Fits(area, win, c); });
}

} // namespace

QRect PlacePanel(const QRect& area, const QRect& win, QSize panel)
{
    const auto candidates = PanelCandidates(area, win, panel);
    for (const QRect& c : candidates)
        if (Fits(area, win, c))
            return c;
    return candidates[0];
}

ChatPlacement PlaceChatWindow(const QRect& area, QPoint wanted, QSize window, QSize panel)
{
    QRect win = KeepInside(area, QRect(wanted, window));
    if (!FitsBeside(area, win, panel)) {
        // No side has room where the window is: move the window over so that
        // the panel fits on its left, or else above it.
        if (window.width() + panel.width() <= area.width())
            win.moveLeft(std::max(win.x(), area.x() + panel.width()));
        else if (window.height() + panel.height() <= area.height())
            win.moveTop(std::max(win.y(), area.y() + panel.height()));
        win = KeepInside(area, win);
    }
    return {win, PlacePanel(area, win, panel)};
}

ChatPlacement PlaceNewChatWindow(const QRect& area, QSize window, QSize panel, const QList<QPoint>& taken)
{
    const QPoint step(CASCADE_STEP, CASCADE_STEP);
    // The top-left corner at the middle where window and panel fit so;
    // otherwise the window's middle there.
    QPoint wanted = area.center();
    const QRect atMiddle(wanted, window);
    if (!area.contains(atMiddle) || !FitsBeside(area, atMiddle, panel))
        wanted -= QPoint(window.width() / 2, window.height() / 2);
    ChatPlacement placed = PlaceChatWindow(area, wanted, window, panel);
    // Bounded: there are only so many windows to step past.
    for (int i = 1; i <= taken.size() && taken.contains(placed.window.topLeft()); ++i) {
        wanted = placed.window.topLeft() + step;
        if (!area.contains(QRect(wanted, window)))
            wanted = area.topLeft() + step * (i % 8);
        placed = PlaceChatWindow(area, wanted, window, panel);
    }
    return placed;
}
