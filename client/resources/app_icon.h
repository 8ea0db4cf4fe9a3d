#pragma once

#include <QIcon>
#include <QPixmap>

// The application icon (resource 128): two speech bubbles, drawn at 16 and 32 pixels.
QIcon AppIcon();

// The same picture at any size; the installed menu icons are drawn from it.
QPixmap DrawAppIcon(int size);
