/*
 * Measures how quickly windows answer pings, using one worker thread that sends a ping, waits for
 * its reply or the time limit, and then moves to the next window. The results reach other threads
 * only through atomics, which the worker alone writes. Construction starts the thread, and
 * destruction stops and joins it.
 */
#include "wm_ping.h"

#include <X11/Xlib.h>
#include <algorithm>
#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};

} // namespace

WmPinger::WmPinger(std::vector<unsigned long> windows, std::chrono::milliseconds interval)
    : m_windows(std::move(windows)), m_interval(interval)
{
    // Started in the body, when all counters are initialised; m_thread is declared last, so it is
    // joined before they are destroyed.
    m_thread = std::jthread([this](std::stop_token stop) { Run(stop); });
}

WmPinger::~WmPinger()
{
    m_thread.request_stop();
}

std::chrono::milliseconds WmPinger::LongestWait() const
{
    return std::chrono::milliseconds(m_longestMs.load());
}

void WmPinger::Run(std::stop_token stop)
{
    std::unique_ptr<Display, DisplayCloser> display(XOpenDisplay(nullptr));
    // Without a display the thread ends here, and Connected() stays false.
    if (!display)
        return;
    Display* d = display.get();
    const Window root = DefaultRootWindow(d);
    // The answer goes to the root with SubstructureRedirect and
    // StructureNotify in its mask: only the latter can be selected here.
    XSelectInput(d, root, StructureNotifyMask);
    const Atom protocols = XInternAtom(d, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(d, "_NET_WM_PING", False);
    // Waits until the server has handled the event selection, so no reply can come before it.
    XSync(d, False);
    m_bConnected = true;

    long stamp = 1;
    while (!stop.stop_requested()) {
        for (const unsigned long window : m_windows) {
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(ping);
            // A new number for each ping, so a late reply to an earlier one is not taken for this
            // one's.
            event.xclient.data.l[1] = ++stamp;
            event.xclient.data.l[2] = static_cast<long>(window);
            // With an empty event mask the server delivers the event to the client that created
            // the window.
            XSendEvent(d, window, False, NoEventMask, &event);
            XFlush(d);
            ++m_nSent;
            const auto sent = Clock::now();
            bool answered = false;
            bool missed = false;
            while (!answered && !missed && !stop.stop_requested()) {
                const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
                m_longestMs = std::max<long long>(m_longestMs.load(), waited.count());
                // Replies are still read after the limit is reached, and one found then counts as
                // answered, not missed. A ping interrupted by a stop counts as neither.
                missed = waited >= GIVE_UP;
                while (XPending(d) > 0) {
                    XEvent reply;
                    XNextEvent(d, &reply);
                    if (reply.type == ClientMessage && reply.xclient.message_type == protocols
                        && static_cast<Atom>(reply.xclient.data.l[0]) == ping && reply.xclient.data.l[1] == stamp)
                        answered = true;
                }
                if (!answered) {
                    // Polled only after Xlib's own queue is empty, because events already read
                    // from the connection would not wake it. The 10 ms limit keeps stop requests
                    // and the waiting time up to date.
                    pollfd p{ConnectionNumber(d), POLLIN, 0};
                    ::poll(&p, 1, 10);
                }
            }
            if (answered)
                ++m_nAnswered;
            else if (missed)
                ++m_nMissed;
        }
        const auto until = Clock::now() + m_interval;
        // Short sleeps keep the destructor from waiting out a long interval.
        while (!stop.stop_requested() && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}
