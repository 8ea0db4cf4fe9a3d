#pragma once
// A step that keeps a processor busy for a noticeable time (stretching a
// password into keys) runs on a worker of its own, and its end comes back
// on the window thread. Nothing waits for it: a job dropped while its worker
// still computes leaves the worker to finish and end by itself (it blocks on
// nothing, so a stop has nothing to cut short), and the worker is joined on
// the window thread once its end has been handed over, which is at once.

#include <functional>
#include <memory>
#include <stop_token>

class WorkerJob {
public:
    // Runs on the window thread, unless the job was dropped by then.
    using Finish = std::function<void()>;
    // Runs on the worker and returns how the job finishes. The stop tells a
    // job that nobody wants its end any more.
    using Work = std::function<Finish(std::stop_token)>;

    // Starts work at once; throws std::system_error when no thread can be started.
    explicit WorkerJob(Work work);
    ~WorkerJob(); // drops the job: its Finish does not run, and nothing waits
    WorkerJob(const WorkerJob&) = delete;
    WorkerJob& operator=(const WorkerJob&) = delete;

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};
