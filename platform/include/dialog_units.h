#pragma once
// Dialog templates are laid out in dialog units of the 8-point dialog font:
// at 96 dpi one horizontal unit is 1.5 px and one vertical unit 1.625 px.

#include <QRect>

constexpr int DluToPixelsX(int units) { return (units * 3 + 1) / 2; }
constexpr int DluToPixelsY(int units) { return (units * 13 + 4) / 8; }

constexpr QRect DluRect(int x, int y, int width, int height)
{
    return QRect(DluToPixelsX(x), DluToPixelsY(y), DluToPixelsX(width), DluToPixelsY(height));
}
