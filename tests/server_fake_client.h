#pragma once
// A client of the lobby port, driven from the test's own thread: every wait
// processes events, so the server living on this thread keeps running.

#include "lobby_protocol.h"
#include "socket.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Lobby listeners served by a thread of their own. Each takes every push made
// to it and reads it to the end (a slow one 4 KiB per turn, every 10 ms or
// so), keeping the last whole list it got. "Last" is in the order the
// connections were accepted, as for a client that reads one connection after
// another: pushes to one client may overlap in the kernel's buffers.
class ListCrowd {
public:
    ListCrowd(int nFast, int nSlow);
    ~ListCrowd();

    // Fast listeners first, then the slow ones.
    const std::vector<std::uint16_t>& Ports() const { return m_ports; }
    std::vector<Bytes> LastLists() const;
    // Pushes that ended with anything but one whole USER_LIST.
    int Broken() const { return m_nBroken; }
    int Received() const { return m_nReceived; }

private:
    struct Connection {
        Socket socket;
        std::size_t listener;
        std::uint64_t sequence; // of its listener's connections
        Bytes bytes;
    };
    void Serve();
    bool ReadSome(Connection& c);

    std::vector<Socket> m_listeners;
    std::vector<std::uint16_t> m_ports;
    const std::size_t m_nFast;
    mutable std::mutex m_mutex;
    std::vector<Bytes> m_last;
    std::vector<std::uint64_t> m_lastSequence;
    std::atomic<int> m_nBroken{0};
    std::atomic<int> m_nReceived{0};
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

// LOGIN from each of the ports at once (every connection made and its
// request sent before any reply is read); the assigned ports as replied,
// nullopt where no whole reply came. Blocks: call it off the server's thread.
std::vector<std::optional<std::int32_t>> LoginBurst(std::uint16_t serverPort, const std::vector<std::uint16_t>& fromPorts);
