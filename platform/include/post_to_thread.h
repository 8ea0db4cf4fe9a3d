#pragma once

#include <QObject>

#include <functional>

// Hands fn to the window thread (the application's thread, which owns every
// target) and returns at once; fn is dropped when target is gone before it
// runs. Hand-overs go through one queue under a standard mutex, so whatever
// the worker wrote before posting is seen whole by fn; Qt's event queue only
// carries the wake-up, and its own lock is invisible to the thread sanitizer.
bool PostToWindowThread(QObject* target, std::function<void()> fn);
