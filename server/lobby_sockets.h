#pragma once
// The lobby port's sockets. Both hand their notifications to the document that
// created them; an accepted connection gathers its request's bytes as they
// arrive, so a slow client holds up nobody.

#include "notify_socket.h"

#include <QTimer>
#include <netinet/in.h>
#include <chrono>
#include <cstdint>
#include <optional>

class CQuenrowDoc;

class CListenSocket : public NotifySocket {
public:
    explicit CListenSocket(CQuenrowDoc* pDoc) : m_pDoc(pDoc) {}

    CQuenrowDoc* m_pDoc;

protected:
    void OnReadable() override { OnAccept(); }
    virtual void OnAccept();
};

class CDataSocket : public NotifySocket {
public:
    enum class ReadState { Pending, Complete, Ended };

    CDataSocket(CQuenrowDoc* pDoc, std::chrono::milliseconds timeout);

    // Reads what has arrived, never past the end of one request.
    ReadState ReadAvailable();
    ByteView Received() const { return {m_buffer, m_nReceived}; }

    // The client's source port, asked once the connection was accepted.
    std::optional<std::uint16_t> m_peerPort;
    // And its source address.
    std::optional<in_addr> m_peerAddress;
    CQuenrowDoc* m_pDoc;

protected:
    void OnReadable() override { OnReceive(); }
    virtual void OnReceive();

private:
    static constexpr std::size_t kLargestRequest = 42; // LOGOUT
    std::uint8_t m_buffer[kLargestRequest] = {};
    std::size_t m_nReceived = 0;
    QTimer m_deadline;
};
