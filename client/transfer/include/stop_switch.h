#pragma once
// Lets the owner of a group of transfers cut them all short from another
// thread: every socket a transfer blocks on is registered here, and stopping
// shuts them down, which wakes accept(), connect(), recv() and send().

#include "socket.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

class StopSwitch {
public:
    // False once stopped: the caller must end without blocking on the socket.
    [[nodiscard]] bool Watch(Socket& socket);
    void Unwatch(Socket& socket);
    bool Stopped() const;
    // Waits for the duration; false when stopped meanwhile.
    [[nodiscard]] bool Pause(std::chrono::milliseconds duration);
    void Stop();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::atomic<bool> m_stopped{false}; // written under the lock, read per block without it
    std::vector<Socket*> m_sockets;
};

// Keeps a socket registered while it lives. Declare it after the socket, so
// that it unregisters before the socket closes.
class SocketWatch {
public:
    SocketWatch(StopSwitch& stop, Socket& socket) : m_stop(stop), m_socket(socket), m_on(stop.Watch(socket)) {}
    ~SocketWatch()
    {
        if (m_on)
            m_stop.Unwatch(m_socket);
    }
    SocketWatch(const SocketWatch&) = delete;
    SocketWatch& operator=(const SocketWatch&) = delete;
    explicit operator bool() const { return m_on; }

private:
    StopSwitch& m_stop;
    Socket& m_socket;
    const bool m_on;
};
