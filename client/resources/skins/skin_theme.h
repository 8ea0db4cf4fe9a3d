#pragma once
// What a chat skin is drawn from, and the picture in its body.

#include <QColor>
#include <QPainter>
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

QColor WithAlpha(QColor c, int alpha);

// The theme's motif, drawn into the area of the body below the header; the
// same picture on every run.
void DrawMotif(QPainter& p, const Theme& t, const QRectF& area);
