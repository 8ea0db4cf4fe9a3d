#pragma once
// Helpers of the client's lobby tests: a stand-in for the lobby server on
// 127.0.0.1:8300 that records every request and answers LOGIN as told, and
// byte builders for the wire.

#include "lobby_protocol.h"
#include "socket.h"

#include <QString>
#include <atomic>
#include <ostream>
#include <mutex>
#include <thread>
#include <vector>

class FakeLobbyServer {
public:
    enum class Reply { SourcePort, TwoBytes, Nothing };

    // Waits (bounded) for the port to be free: other programs may hold it for a while.
    // Port 0: one that the system picks (see Port()).
    explicit FakeLobbyServer(Reply reply = Reply::SourcePort, std::uint16_t port = LOBBY_PORT);
    ~FakeLobbyServer();

    bool Listening() const { return m_listen.Valid(); }
    std::uint16_t Port() const { return m_port; }
    // Every request as received, in the order of the connections.
    std::vector<Bytes> Requests() const;
    std::vector<std::int32_t> Codes() const;
    // Returns once every connection made before the call has been served.
    bool Settle();

private:
    void Serve();

    const Reply m_reply;
    std::uint16_t m_port = 0;
    Socket m_listen;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_requests;
};

// Bytes of a short (34) or long (128) text field holding text.
Bytes TextField(std::u16string_view text, std::size_t fieldBytes);
Bytes Int32Bytes(std::int32_t value);
Bytes Concat(std::initializer_list<Bytes> parts);

// True once the peer has closed its end (reading would give the end or an error).
bool PeerClosed(const Socket& s);
// True when the text is a dotted quad in 127.0.0.0/8.
bool IsLoopbackText(const std::string& address);

// Readable failure messages for rows of texts.
void PrintTo(const QString& text, std::ostream* os);
