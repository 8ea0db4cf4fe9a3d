#pragma once
// What the windows hand to a writer thread of their own (the server's saved
// registry, the chat histories): any thread pushes, the one worker takes all
// that waits at once. A stopped worker still gets what was pushed before, so
// nothing queued is lost at exit.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <stop_token>
#include <utility>

template <class T>
class WorkQueue {
public:
    void Push(T item)
    {
        {
            std::lock_guard lock(m_mutex);
            m_items.push_back(std::move(item));
        }
        m_changed.notify_all();
    }

    // The worker: waits until something is queued and takes all of it; the
    // batch taken before counts as done. Empty only once stopped with
    // nothing left.
    std::deque<T> TakeAll(std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        m_busy = false;
        m_changed.notify_all();
        m_changed.wait(lock, stop, [this] { return !m_items.empty(); });
        m_busy = !m_items.empty();
        return std::exchange(m_items, {});
    }

    // Returns once everything pushed so far has been taken and done.
    void WaitDone()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_items.empty() && !m_busy; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::deque<T> m_items;
    bool m_busy = false; // the worker holds a batch
};
