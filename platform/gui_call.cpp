#include "gui_call.h"

#include <QMetaObject>
#include <QThread>

bool CallOnThreadOf(QObject* target, const std::function<void()>& fn)
{
    if (!target)
        return false;
    if (target->thread() == QThread::currentThread()) {
        fn();
        return true;
    }
    bool ran = false;
    QMetaObject::invokeMethod(
        target, [&] { fn(); ran = true; }, Qt::BlockingQueuedConnection);
    return ran;
}
