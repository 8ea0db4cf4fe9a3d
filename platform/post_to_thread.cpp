#include "post_to_thread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <deque>
#include <mutex>

namespace {

struct Posted {
    QPointer<QObject> target;
    std::function<void()> fn;
};

std::mutex g_postedMutex;
std::deque<Posted> g_posted;

// One wake-up per post, in posting order, so each runs the oldest entry.
void RunOldest()
{
    Posted posted;
    {
        std::lock_guard lock(g_postedMutex);
        if (g_posted.empty())
            return;
        posted = std::move(g_posted.front());
        g_posted.pop_front();
    }
    if (posted.target)
        posted.fn();
}

} // namespace

bool PostToWindowThread(QObject* target, std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !target)
        return false;
    {
        std::lock_guard lock(g_postedMutex);
        g_posted.push_back(Posted{target, std::move(fn)});
    }
    // The wake-up carries no data of its own: nothing in it for two threads to share.
    return QMetaObject::invokeMethod(app, [] { RunOldest(); }, Qt::QueuedConnection);
}
