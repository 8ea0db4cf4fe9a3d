#pragma once
// A non-blocking socket whose readiness to read arrives as an event on the
// owning thread's event loop (a waiting connection on a listening socket,
// data or the end of the connection on a connected one).
//
// All of a thread's sockets are watched through one epoll set that the event
// loop watches as one descriptor: a server holding thousands of idle
// connections would otherwise have the loop poll every one of them at each
// turn.

#include "socket.h"

#include <QObject>
#include <cstdint>

class NotifySocket : public QObject {
public:
    explicit NotifySocket(QObject* parent = nullptr) : QObject(parent) {}
    ~NotifySocket() override;

    // Takes the socket, makes it non-blocking and starts watching it.
    bool Attach(Socket socket);
    Socket& Handle() { return m_socket; }
    void Close();
    // Stops watching and gives the socket up, open, to a new owner.
    Socket Detach();

protected:
    virtual void OnReadable() = 0;

private:
    friend class SocketWatch;
    void StopWatching();

    Socket m_socket;
    std::uint64_t m_watchId = 0; // 0 while not watched
};
