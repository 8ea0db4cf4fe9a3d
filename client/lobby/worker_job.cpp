#include "worker_job.h"

#include "post_to_thread.h"

#include <QCoreApplication>
#include <thread>

struct WorkerJob::Shared {
    bool dropped = false; // window thread only
    std::jthread worker;

    ~Shared()
    {
        // Only when no window thread was left to hand the end to: the worker
        // let go last, and cannot join itself.
        if (worker.joinable() && worker.get_id() == std::this_thread::get_id())
            worker.detach();
    }
};

WorkerJob::WorkerJob(Work work) : m_shared(std::make_shared<Shared>())
{
    // The worker holds the state until its end is posted; from then the end
    // holds it, and lets go on the window thread, where the worker is joined
    // just as it returns.
    m_shared->worker = std::jthread([shared = m_shared, work = std::move(work)](std::stop_token stop) mutable {
        Finish finish = work(stop);
        if (stop.stop_requested())
            finish = {};
        work = {};
        PostToWindowThread(QCoreApplication::instance(), [shared = std::move(shared), finish = std::move(finish)] {
            if (!shared->dropped && finish)
                finish();
        });
    });
}

WorkerJob::~WorkerJob()
{
    m_shared->dropped = true;
    m_shared->worker.request_stop();
}
