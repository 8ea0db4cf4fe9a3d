#pragma once
// The one way a worker thread touches a widget: run a call on the thread that
// owns the object and wait until it has run.

#include <QObject>
#include <functional>

// Runs fn on target's thread and waits. Runs it directly when already there.
// Returns false when the call did not run (the target was deleted meanwhile).
// Never call it from the target's thread while that thread waits for the caller.
bool CallOnThreadOf(QObject* target, const std::function<void()>& fn);
