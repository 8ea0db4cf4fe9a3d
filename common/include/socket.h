#pragma once
// A TCP/IPv4 socket that closes itself, over the BSD calls. Every failing call
// records the system's error number as this thread's last socket error, which
// ShowSocketError() reports.

#include "unique_fd.h"
#include "wire.h"

#include <chrono>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

int LastSocketError();
void SetLastSocketError(int error);
std::string SocketErrorText(int error);

// The byte text that inet_addr() takes: the low byte of each unit, stopping
// after the first zero byte or after 17 units.
std::string NarrowAddress(std::u16string_view address);

// IPv4 address from a dotted-quad text (through NarrowAddress) and a port,
// of which only the low 16 bits count.
sockaddr_in MakeAddress(std::u16string_view ipText, std::int32_t port);
sockaddr_in LoopbackAddress(std::uint16_t port);

enum class RecvStatus { Complete, Closed, Error, TimedOut };

class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}

    // socket(AF_INET, SOCK_STREAM); invalid on failure.
    static Socket CreateTcp();

    bool Valid() const { return m_fd.Valid(); }
    int Fd() const { return m_fd.Get(); }
    int Release() { return m_fd.Release(); }
    void Close() { m_fd.Close(); }
    // Wakes a thread blocked in accept() or recv() on this socket.
    void Shutdown();
    // A second descriptor of the same socket (close-on-exec), for a thread of
    // its own; invalid on failure.
    Socket Duplicate() const;

    bool SetReuseAddress();
    // SO_REUSEADDR and SO_REUSEPORT: a listener and a connection bound to one port.
    bool SetSharedPort();
    bool SetNonBlocking();
    bool SetTimeouts(std::chrono::milliseconds send, std::chrono::milliseconds receive);

    bool Bind(const sockaddr_in& address);
    bool Listen(int backlog = SOMAXCONN);
    Socket Accept();
    bool Connect(const sockaddr_in& address);
    // Connect that gives up after the timeout, or waits as long as the system
    // does when it is negative (the socket stays blocking). A worker passes
    // its stop: with ShutdownOnStop on the socket, a stop requested at any
    // time ends the attempt (ECANCELED when it came before the connection
    // was under way, which a shutdown cannot reach).
    bool Connect(const sockaddr_in& address, std::chrono::milliseconds timeout, std::stop_token stop = {});

    // Sends every byte, repeating short sends; false on the first failure.
    bool SendAll(ByteView bytes);
    bool SendAll(const void* data, std::size_t size);
    // One recv() call: bytes received, 0 at the end of the connection, -1 on failure.
    long RecvSome(void* data, std::size_t size);
    // Receives until size bytes are in or the connection ends; received tells how many came.
    RecvStatus RecvAll(void* data, std::size_t size, std::size_t* received = nullptr);

    // Waits until a read would not block: bytes, the end, an error, a
    // shutdown, or a connection to accept. False when the deadline passes
    // first (ETIMEDOUT) or the wait itself fails, with the last socket error
    // saying which; what is there at the deadline still counts.
    bool WaitReadable(std::chrono::steady_clock::time_point deadline) const;

    std::optional<std::uint16_t> PeerPort() const;
    std::optional<std::uint16_t> LocalPort() const;

private:
    UniqueFd m_fd;
};

// How a worker blocked on a socket is stopped: its std::jthread's stop
// request shuts the socket down, which wakes accept(), recv(), send() and a
// connect() under way, and the worker ends by itself. When the stop was
// requested already, the socket is shut down at once. Declare it after the
// socket, so that it is gone before the socket closes.
class ShutdownOnStop {
public:
    ShutdownOnStop(std::stop_token stop, Socket& socket) : m_callback(std::move(stop), Shut{&socket}) {}

private:
    struct Shut {
        Socket* socket;
        void operator()() const { socket->Shutdown(); }
    };
    std::stop_callback<Shut> m_callback;
};

// The one pause of a worker: sleeps for the duration unless a stop is
// requested first. False when stopped.
bool SleepFor(std::stop_token stop, std::chrono::milliseconds duration);
