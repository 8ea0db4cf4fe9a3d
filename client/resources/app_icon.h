#pragma once

#include <QIcon>

// The application icon (resource 128): two speech bubbles, drawn at 16 and 32 pixels.
QIcon AppIcon();
