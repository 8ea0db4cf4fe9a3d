#pragma once
// What make_skins draws each chat skin from: its theme, and the pictures
// inside the body (the theme's motif and the mark beside each title).

#include <QColor>
#include <QPainter>
#include <QPointF>
#include <QRectF>

enum class Shape { Rounded, Tab, Cut };
enum class Motif { Bubbles, Waves, Trees, Sun, Dots, Stars, Petals, Dunes, Rings, Stripes };

struct Theme {
    const char* file;
    const char* name; // shown in the header
    int width;
    int height;
    Shape shape;
    Motif motif;
    QColor top; // body gradient
    QColor bottom;
    QColor header; // header band
    QColor accent;
};

inline QColor WithAlpha(QColor c, int alpha)
{
    c.setAlpha(alpha);
    return c;
}

// The theme's motif across the area, the same on every run.
void DrawMotif(QPainter& p, const Theme& t, const QRectF& area);
// A small speech bubble: the mark beside each title.
void DrawBubbleMark(QPainter& p, QPointF at, qreal size, QColor colour);
