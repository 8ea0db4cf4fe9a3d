#pragma once
// Asks windows whether they answer, as a window manager does: a
// _NET_WM_PING client message to each, answered by the program sending it
// back to the root window. A thread of its own with its own X connection
// pings every window in turn, so the program's window thread is judged
// only by its answers. Like a window manager, it gives up on a ping after
// half a second and counts it as missed: the desktop would mark the window
// as not responding.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

class WmPinger {
public:
    // Pings each of these X windows every interval until destroyed.
    explicit WmPinger(std::vector<unsigned long> windows,
                      std::chrono::milliseconds interval = std::chrono::milliseconds(100));
    ~WmPinger();

    // True once the pinger has its own connection to the display.
    bool Connected() const { return m_bConnected; }
    static constexpr std::chrono::milliseconds GIVE_UP{500};

    // Pings sent so far, and how many of them were answered in time.
    int Sent() const { return m_nSent; }
    int Answered() const { return m_nAnswered; }
    int Missed() const { return m_nMissed; }
    // The longest wait for an answer so far; a ping still unanswered counts
    // with the time it has waited.
    std::chrono::milliseconds LongestWait() const;

private:
    void Run(std::stop_token stop);

    const std::vector<unsigned long> m_windows;
    const std::chrono::milliseconds m_interval;
    std::atomic<bool> m_bConnected{false};
    std::atomic<int> m_nSent{0};
    std::atomic<int> m_nAnswered{0};
    std::atomic<int> m_nMissed{0};
    std::atomic<long long> m_longestMs{0};
    std::jthread m_thread;
};
