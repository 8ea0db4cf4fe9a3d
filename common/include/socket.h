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

    bool SetReuseAddress();
    // SO_REUSEADDR and SO_REUSEPORT: a listener and a connection bound to one port.
    bool SetSharedPort();
    bool SetNonBlocking();
    bool SetTimeouts(std::chrono::milliseconds send, std::chrono::milliseconds receive);

    bool Bind(const sockaddr_in& address);
    bool Listen(int backlog = SOMAXCONN);
    Socket Accept();
    bool Connect(const sockaddr_in& address);
    // Connect that gives up after the timeout (the socket stays blocking).
    bool Connect(const sockaddr_in& address, std::chrono::milliseconds timeout);

    // Sends every byte, repeating short sends; false on the first failure.
    bool SendAll(ByteView bytes);
    bool SendAll(const void* data, std::size_t size);
    // One recv() call: bytes received, 0 at the end of the connection, -1 on failure.
    long RecvSome(void* data, std::size_t size);
    // Receives until size bytes are in or the connection ends; received tells how many came.
    RecvStatus RecvAll(void* data, std::size_t size, std::size_t* received = nullptr);

    std::optional<std::uint16_t> PeerPort() const;
    std::optional<std::uint16_t> LocalPort() const;

private:
    UniqueFd m_fd;
};
