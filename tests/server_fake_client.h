#pragma once
// A client of the lobby port, driven from the test's own thread: every wait
// processes events, so the server living on this thread keeps running.

#include "lobby_protocol.h"
#include "socket.h"

#include <cstdint>
#include <optional>
#include <string>

// Reads until the peer closes (or the bounded wait ends); nullopt if it never closed.
std::optional<Bytes> ReadUntilClosed(Socket& socket);

// Connects to the lobby port, sends the bytes, ends its side and reads what the
// server answers until it closes: when this returns, the request has been handled.
std::optional<Bytes> Exchange(std::uint16_t serverPort, const Bytes& request);

class FakeClient {
public:
    // Listens at the ip text on a port the system picks, then sends LOGIN
    // from that same port, so the list that follows finds it listening.
    // Returns the reply bytes.
    std::optional<Bytes> Login(std::uint16_t serverPort, std::u16string ip = u"127.0.0.1");
    std::uint16_t Port() const { return m_port; }
    const std::u16string& Ip() const { return m_ip; }
    UserEntry Entry() const { return UserEntry{{}, {}, m_ip, m_port}; }

    // The next pushed list, read to its end; nullopt if none came.
    std::optional<Bytes> ReceivePush();
    // True when a pushed connection is already waiting (no wait).
    bool HasPendingPush();
    void StopListening() { m_listener.Close(); }

private:
    std::u16string m_ip;
    std::uint16_t m_port = 0;
    Socket m_listener;
};
