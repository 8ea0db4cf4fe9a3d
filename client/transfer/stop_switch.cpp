#include "stop_switch.h"

#include <algorithm>

bool StopSwitch::Watch(Socket& socket)
{
    std::lock_guard lock(m_mutex);
    if (m_stopped)
        return false;
    m_sockets.push_back(&socket);
    return true;
}

void StopSwitch::Unwatch(Socket& socket)
{
    std::lock_guard lock(m_mutex);
    std::erase(m_sockets, &socket);
}

bool StopSwitch::Stopped() const
{
    return m_stopped;
}

bool StopSwitch::Pause(std::chrono::milliseconds duration)
{
    std::unique_lock lock(m_mutex);
    return !m_wake.wait_for(lock, duration, [this] { return m_stopped.load(); });
}

void StopSwitch::Stop()
{
    std::lock_guard lock(m_mutex);
    m_stopped = true;
    // Under the lock: a watched socket is unregistered before it closes, so
    // its descriptor cannot have been reused by then.
    for (Socket* s : m_sockets)
        s->Shutdown();
    m_wake.notify_all();
}
