/*
 * Wraps the BSD socket calls so that failures come back as false, an invalid Socket or an empty
 * optional, with the reason kept per thread. Blocking calls repeat when a signal interrupts them.
 * A worker is stopped from another thread by Shutdown(), which wakes its blocked call while the
 * descriptor stays open; closing is left to the owner. Options that affect binding must be set
 * before Bind(), and Bind() comes before Listen() and Accept().
 */
#include "socket.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// A success does not reset it, so it is meaningful only right after a failure on the same thread.
thread_local int t_lastSocketError = 0;

// Must directly follow the failing call, before anything else can change errno. It returns false
// so that a check can end in "|| Fail()".
bool Fail()
{
    t_lastSocketError = errno;
    return false;
}

// 1500 ms becomes 1 s and 500000 us. For the socket timeouts, zero means no limit.
timeval ToTimeval(std::chrono::milliseconds ms)
{
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms.count() / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms.count() % 1000) * 1000);
    return tv;
}
} // namespace

int LastSocketError() { return t_lastSocketError; }
void SetLastSocketError(int error) { t_lastSocketError = error; }

std::string SocketErrorText(int error)
{
    char buffer[256];
    // GNU strerror_r returns the text, which may or may not live in buffer.
    return strerror_r(error, buffer, sizeof buffer);
}

std::string NarrowAddress(std::u16string_view address)
{
    std::string out;
    for (std::size_t i = 0; i < address.size() && i < 17; ++i) {
        const char low = static_cast<char>(address[i] & 0xFF);
        if (low == 0)
            break;
        out.push_back(low);
    }
    return out;
}

sockaddr_in MakeAddress(std::u16string_view ipText, std::int32_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = inet_addr(NarrowAddress(ipText).c_str());
    return a;
}

sockaddr_in LoopbackAddress(std::uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

Socket Socket::CreateTcp()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        Fail();
    return Socket(fd);
}

// The descriptor stays open, so its number cannot be reused while another thread is still blocked
// on it.
void Socket::Shutdown()
{
    if (Fd() >= 0)
        ::shutdown(Fd(), SHUT_RDWR);
}

// Both descriptors mean one socket: a shutdown or O_NONBLOCK set through either affects both, but
// each is closed separately.
Socket Socket::Duplicate() const
{
    const int fd = ::fcntl(Fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        Fail();
    return Socket(fd);
}

bool Socket::SetReuseAddress()
{
    const int on = 1;
    return ::setsockopt(Fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0 || Fail();
}

bool Socket::SetSharedPort()
{
    const int on = 1;
    return (::setsockopt(Fd(), SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0 || Fail()) && SetReuseAddress();
}

bool Socket::SetNonBlocking()
{
    // The flags are read first so that setting O_NONBLOCK keeps the others.
    const int flags = ::fcntl(Fd(), F_GETFL);
    return (flags >= 0 && ::fcntl(Fd(), F_SETFL, flags | O_NONBLOCK) == 0) || Fail();
}

bool Socket::SetTimeouts(std::chrono::milliseconds send, std::chrono::milliseconds receive)
{
    const timeval s = ToTimeval(send);
    const timeval r = ToTimeval(receive);
    return (::setsockopt(Fd(), SOL_SOCKET, SO_SNDTIMEO, &s, sizeof s) == 0
            && ::setsockopt(Fd(), SOL_SOCKET, SO_RCVTIMEO, &r, sizeof r) == 0)
        || Fail();
}

bool Socket::Bind(const sockaddr_in& address)
{
    return ::bind(Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 || Fail();
}

bool Socket::Listen(int backlog)
{
    return ::listen(Fd(), backlog) == 0 || Fail();
}

Socket Socket::Accept()
{
    int fd;
    do
        fd = ::accept4(Fd(), nullptr, nullptr, SOCK_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0)
        Fail();
    return Socket(fd);
}

bool Socket::Connect(const sockaddr_in& address)
{
    int rc;
    do
        rc = ::connect(Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    while (rc < 0 && errno == EINTR);
    return rc == 0 || Fail();
}

// Starts the connection in non-blocking mode, waits for it with poll(), then restores the saved
// flags. The outcome stays in a local because the later calls may change errno.
bool Socket::Connect(const sockaddr_in& address, std::chrono::milliseconds timeout, std::stop_token stop)
{
    const int flags = ::fcntl(Fd(), F_GETFL);
    if (flags < 0 || ::fcntl(Fd(), F_SETFL, flags | O_NONBLOCK) != 0)
        return Fail();
    bool connected = ::connect(Fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    int error = connected ? 0 : errno;
    // From here a shutdown ends the attempt; a stop requested before it is seen now.
    if (!connected && error == EINPROGRESS && stop.stop_requested())
        error = ECANCELED;
    if (!connected && error == EINPROGRESS) {
        pollfd p{Fd(), POLLOUT, 0};
        int ready;
        // A negative timeout becomes -1, which poll() takes as no limit.
        do
            ready = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(timeout.count(), -1, INT_MAX)));
        while (ready < 0 && errno == EINTR);
        if (ready == 0) {
            error = ETIMEDOUT;
        } else if (ready < 0) {
            error = errno;
        } else {
            // Writable only means that the attempt has ended; SO_ERROR tells whether it succeeded.
            socklen_t len = sizeof error;
            ::getsockopt(Fd(), SOL_SOCKET, SO_ERROR, &error, &len);
            connected = error == 0;
        }
    }
    ::fcntl(Fd(), F_SETFL, flags);
    if (!connected) {
        // Fail() reads errno, which restoring the flags may have changed.
        errno = error;
        return Fail();
    }
    return true;
}

bool Socket::SendAll(ByteView bytes)
{
    return SendAll(bytes.data(), bytes.size());
}

bool Socket::SendAll(const void* data, std::size_t size)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        // Without MSG_NOSIGNAL, sending to a connection the peer has closed could end the process
        // with SIGPIPE; this way it fails with EPIPE.
        const ssize_t n = ::send(Fd(), p, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return Fail();
        }
        // If 1000 of 1026 bytes were taken, the next round sends the last 26. After a failure, the
        // caller cannot tell how many had gone out.
        p += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

long Socket::RecvSome(void* data, std::size_t size)
{
    ssize_t n;
    do
        n = ::recv(Fd(), data, size, 0);
    while (n < 0 && errno == EINTR);
    if (n < 0)
        Fail();
    return static_cast<long>(n);
}

RecvStatus Socket::RecvAll(void* data, std::size_t size, std::size_t* received)
{
    auto* p = static_cast<std::uint8_t*>(data);
    std::size_t got = 0;
    RecvStatus status = RecvStatus::Complete;
    while (got < size) {
        const long n = RecvSome(p + got, size - got);
        if (n == 0) {
            status = RecvStatus::Closed;
            break;
        }
        if (n < 0) {
            // errno is still the one from recv(), since Fail() only copies it. EAGAIN is what an
            // expired SO_RCVTIMEO gives; that limit runs anew for each recv(), not for the whole
            // size.
            status = (errno == EAGAIN || errno == EWOULDBLOCK) ? RecvStatus::TimedOut : RecvStatus::Error;
            break;
        }
        got += static_cast<std::size_t>(n);
    }
    // Reported for every outcome, so a caller can use a partial read.
    if (received)
        *received = got;
    return status;
}

bool Socket::WaitReadable(std::chrono::steady_clock::time_point deadline) const
{
    for (;;) {
        // Computed again after each interruption, so signals do not extend the deadline. Rounding
        // up turns 0.4 ms into 1 instead of 0, which would give up early; a deadline already past
        // is clamped to 0 and still polls once.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd p{Fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT_MAX)));
        if (ready > 0)
            return true;
        if (ready == 0) {
            // A poll() that times out sets no errno.
            t_lastSocketError = ETIMEDOUT;
            return false;
        }
        if (errno != EINTR)
            return Fail();
    }
}

std::optional<std::uint16_t> Socket::PeerPort() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getpeername(Fd(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        Fail();
        return std::nullopt;
    }
    return ntohs(a.sin_port);
}

// After binding to port 0, this tells which port the system chose.
std::optional<std::uint16_t> Socket::LocalPort() const
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (::getsockname(Fd(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        Fail();
        return std::nullopt;
    }
    return ntohs(a.sin_port);
}

bool SleepFor(std::stop_token stop, std::chrono::milliseconds duration)
{
    // Nothing is shared through the lock: it only lets the stop request wake the wait.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is always false, so a spurious wakeup goes back to waiting; only the time
    // running out or a stop ends it. A stop already requested returns at once.
    wake.wait_for(lock, stop, duration, [] { return false; });
    return !stop.stop_requested();
}
