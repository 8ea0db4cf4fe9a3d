#pragma once
// A non-blocking socket whose readiness to read arrives as an event on the
// owning thread's event loop (a waiting connection on a listening socket,
// data or the end of the connection on a connected one).

#include "socket.h"

#include <QObject>
#include <QSocketNotifier>
#include <memory>

class NotifySocket : public QObject {
public:
    explicit NotifySocket(QObject* parent = nullptr) : QObject(parent) {}

    // Takes the socket, makes it non-blocking and starts watching it.
    bool Attach(Socket socket);
    Socket& Handle() { return m_socket; }
    void Close();
    // Stops watching and gives the socket up, open, to a new owner.
    Socket Detach();

protected:
    virtual void OnReadable() = 0;

private:
    Socket m_socket;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
