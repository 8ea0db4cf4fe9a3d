#pragma once
// The lobby port's sockets. Both report to the object that created them
// through ILobbyEvents; an accepted connection gathers its request's bytes as
// they arrive, so a slow client holds up nobody.

#include "notify_socket.h"

#include <QObject>
#include <QSocketNotifier>
#include <QTimer>
#include <netinet/in.h>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

class CDataSocket;

// What the lobby sockets tell their owner (the document).
class ILobbyEvents {
public:
    virtual void OnAcceptConnection() = 0;
    // A connection's bytes arrived (or it ended); acts once its request is whole.
    virtual void HandleRequest(CDataSocket* pSocket) = 0;
    virtual void OnRequestTimeout(CDataSocket* pSocket) = 0;

protected:
    ~ILobbyEvents() = default;
};

// The listening socket. Watching can be paused, for a server that is out of
// descriptors must not be woken for connections it cannot take.
class CListenSocket : public QObject {
public:
    explicit CListenSocket(ILobbyEvents* pDoc) : m_pDoc(pDoc) {}

    bool Attach(Socket socket);
    Socket& Handle() { return m_socket; }
    void SetWatching(bool bWatch);

    ILobbyEvents* m_pDoc;

protected:
    virtual void OnAccept();

private:
    Socket m_socket;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

class CDataSocket : public NotifySocket {
public:
    enum class ReadState { Pending, Complete, Ended };

    CDataSocket(ILobbyEvents* pDoc, std::chrono::milliseconds timeout);

    // Reads what has arrived, never past the end of one request.
    ReadState ReadAvailable();
    ByteView Received() const { return {m_buffer, m_nReceived}; }

    // The client's source port, asked once the connection was accepted.
    std::optional<std::uint16_t> m_peerPort;
    // And its source address.
    std::optional<in_addr> m_peerAddress;
    ILobbyEvents* m_pDoc;

protected:
    void OnReadable() override { OnReceive(); }
    virtual void OnReceive();

private:
    static constexpr std::size_t kLargestRequest = 42; // LOGOUT
    std::uint8_t m_buffer[kLargestRequest] = {};
    std::size_t m_nReceived = 0;
    QTimer m_deadline;
};
