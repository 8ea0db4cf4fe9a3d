#include "gui_call.h"

#include <QMetaObject>
#include <QThread>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// One call handed to the target's thread. The caller waits on a standard
// mutex and condition variable rather than on Qt's blocking connection, so
// that the thread sanitizer sees the hand-over in both directions.
struct PendingCall {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    bool ran = false;
};

// Owned by the queued functor: its end releases the caller, also when Qt
// drops the call unrun because the target was deleted.
struct Release {
    explicit Release(std::shared_ptr<PendingCall> pending) : call(std::move(pending)) {}
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    ~Release()
    {
        std::lock_guard lock(call->mutex);
        call->done = true;
        call->finished.notify_all();
    }

    const std::shared_ptr<PendingCall> call;
};

std::mutex g_handOverMutex;

} // namespace

bool CallOnThreadOf(QObject* target, const std::function<void()>& fn)
{
    if (!target)
        return false;
    if (target->thread() == QThread::currentThread()) {
        fn();
        return true;
    }
    auto call = std::make_shared<PendingCall>();
    {
        // The queued functor is built and posted under this lock and takes it
        // first when it runs: what the caller wrote, the functor included, is
        // then visibly ordered before the call (Qt's own posting is not).
        std::lock_guard handOver(g_handOverMutex);
        auto release = std::make_shared<Release>(call);
        QMetaObject::invokeMethod(
            target,
            [release, &fn] {
                {
                    std::lock_guard published(g_handOverMutex);
                }
                fn();
                std::lock_guard lock(release->call->mutex);
                release->call->ran = true;
            },
            Qt::QueuedConnection);
    }
    std::unique_lock lock(call->mutex);
    call->finished.wait(lock, [&] { return call->done; });
    return call->ran;
}
