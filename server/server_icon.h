#pragma once

#include <QIcon>
#include <QImage>

// The server's icon: a cabinet with three lit slots, drawn on a 32-unit grid.
// The installed menu icons are drawn from the same picture.
QImage DrawServerIcon(int size);

// The window's icon, the same picture as the installed one.
QIcon ServerIcon();
