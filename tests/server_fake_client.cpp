/*
 * Plays the clients of a lobby server over TCP sockets. Exchange and FakeClient wait through
 * WaitUntil, which lets a server on the same thread run between tries, and read each answer or
 * pushed list until the peer closes. ListCrowd polls many listeners on a thread of its own, and
 * hands out its last lists under a mutex and its counts as atomics. LoginBurst blocks on its
 * sockets, so the server has to run on another thread meanwhile.
 */
#include "server_fake_client.h"

#include "test_support.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>

std::optional<Bytes> ReadUntilClosed(Socket& socket)
{
    // A blocking receive would hold this thread, and with it the server that is to send the bytes.
    socket.SetNonBlocking();
    Bytes received;
    const bool closed = WaitUntil([&] {
        std::uint8_t chunk[65536];
        for (;;) {
            const long n = socket.RecvSome(chunk, sizeof chunk);
            if (n > 0) {
                received.insert(received.end(), chunk, chunk + n);
                continue;
            }
            // An error other than "nothing yet", such as a reset, also counts as closed, and the
            // bytes read before it are returned.
            return n == 0 || (LastSocketError() != EAGAIN && LastSocketError() != EWOULDBLOCK);
        }
    });
    if (!closed)
        return std::nullopt;
    return received;
}

std::optional<Bytes> Exchange(std::uint16_t serverPort, const Bytes& request)
{
    Socket s = ConnectToLoopback(serverPort);
    if (!s.SendAll(request))
        return std::nullopt;
    ::shutdown(s.Fd(), SHUT_WR);
    return ReadUntilClosed(s);
}

std::optional<Bytes> FakeClient::Login(std::uint16_t serverPort, std::u16string ip)
{
    m_ip = std::move(ip);
    // Listens first and sends LOGIN from the listener's own port: binding the
    // port after the reply fails while the LOGIN connection lingers on it.
    m_listener = Socket::CreateTcp();
    // Port sharing is set before Bind on this socket and on the login socket, since both bind the
    // same address and port.
    if (!m_listener.SetSharedPort() || !m_listener.Bind(MakeAddress(m_ip, 0)) || !m_listener.Listen()
        || !m_listener.SetNonBlocking())
        return std::nullopt;
    m_port = m_listener.LocalPort().value_or(0);
    Socket login = Socket::CreateTcp();
    if (!login.SetSharedPort() || !login.Bind(MakeAddress(m_ip, m_port)) || !login.Connect(LoopbackAddress(serverPort))
        || !login.SendAll(EncodeLogin(m_ip)))
        return std::nullopt;
    return ReadUntilClosed(login);
}

std::optional<Bytes> FakeClient::ReceivePush()
{
    Socket pushed;
    // The accepted socket is assigned inside the condition, so the one that ends the wait is the
    // one read below.
    if (!WaitUntil([&] { return (pushed = m_listener.Accept()).Valid(); }))
        return std::nullopt;
    return ReadUntilClosed(pushed);
}

bool FakeClient::HasPendingPush()
{
    // Takes the connection off the queue and drops it unread, so calling this until it returns
    // false drains the waiting pushes.
    return m_listener.Accept().Valid();
}

ListCrowd::ListCrowd(int nFast, int nSlow) : m_nFast(static_cast<std::size_t>(nFast))
{
    for (int i = 0; i < nFast + nSlow; ++i) {
        Socket s = Socket::CreateTcp();
        // A failure ends the loop and leaves Ports() shorter than asked, which a caller can check.
        if (!s.SetSharedPort() || !s.Bind(LoopbackAddress(0)) || !s.Listen() || !s.SetNonBlocking())
            break;
        m_ports.push_back(*s.LocalPort());
        m_listeners.push_back(std::move(s));
    }
    m_last.resize(m_listeners.size());
    m_lastSequence.resize(m_listeners.size());
    // Started last, because Serve() reads the listeners and their count without a lock.
    m_thread = std::thread([this] { Serve(); });
}

ListCrowd::~ListCrowd()
{
    m_bStop = true;
    m_thread.join();
}

std::vector<Bytes> ListCrowd::LastLists() const
{
    std::lock_guard lock(m_mutex);
    return m_last;
}

void ListCrowd::Serve()
{
    std::vector<Connection> open;
    std::vector<std::uint64_t> accepted(m_listeners.size(), 0);
    while (!m_bStop) {
        std::vector<pollfd> fds;
        for (const Socket& l : m_listeners)
            fds.push_back({l.Fd(), POLLIN, 0});
        for (const Connection& c : open)
            fds.push_back({c.socket.Fd(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 10) < 0)
            continue;
        // Connections accepted below have no entry in fds yet; they are first read in the next
        // turn.
        const std::size_t polled = open.size();
        for (std::size_t i = 0; i < m_listeners.size(); ++i) {
            if (!fds[i].revents)
                continue;
            for (Socket s; (s = m_listeners[i].Accept()).Valid();) {
                s.SetNonBlocking();
                open.push_back({std::move(s), i, ++accepted[i], {}});
            }
        }
        bool slowOpen = false;
        for (std::size_t k = 0; k < open.size(); ++k) {
            // An ended connection is closed but stays in the vector until the loop is over, so
            // that open[k] still matches its poll entry.
            if (k < polled && fds[m_listeners.size() + k].revents && ReadSome(open[k]))
                open[k].socket.Close();
            slowOpen = slowOpen || (open[k].socket.Valid() && open[k].listener >= m_nFast);
        }
        std::erase_if(open, [](const Connection& c) { return !c.socket.Valid(); });
        if (slowOpen)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// True once the connection has ended and its list is judged.
bool ListCrowd::ReadSome(Connection& c)
{
    const bool slow = c.listener >= m_nFast;
    std::uint8_t chunk[65536];
    for (;;) {
        // A slow listener takes one chunk per turn: 10000 bytes go as 4096, 4096 and 1808, and a
        // fourth turn sees the close.
        const long n = c.socket.RecvSome(chunk, slow ? 4096 : sizeof chunk);
        if (n > 0) {
            c.bytes.insert(c.bytes.end(), chunk, chunk + n);
            if (slow)
                return false;
            continue;
        }
        if (n < 0 && (LastSocketError() == EAGAIN || LastSocketError() == EWOULDBLOCK))
            return false;
        break;
    }
    const auto message = DecodeListenerMessage(c.bytes);
    if (!message || message->code != LOBBY_USER_LIST
        || ListenerMessageSize(c.bytes) != static_cast<std::int64_t>(c.bytes.size())) {
        ++m_nBroken;
        return true;
    }
    ++m_nReceived;
    std::lock_guard lock(m_mutex);
    // Connections may end out of order: if the third ends before the second, the second's older
    // list is counted but not kept.
    if (c.sequence > m_lastSequence[c.listener]) {
        m_lastSequence[c.listener] = c.sequence;
        m_last[c.listener] = std::move(c.bytes);
    }
    return true;
}

std::vector<std::optional<std::int32_t>> LoginBurst(std::uint16_t serverPort, const std::vector<std::uint16_t>& fromPorts)
{
    std::vector<Socket> logins;
    for (std::uint16_t port : fromPorts) {
        Socket s = Socket::CreateTcp();
        if (s.SetSharedPort() && s.Bind(LoopbackAddress(port))
            && s.Connect(LoopbackAddress(serverPort), std::chrono::seconds(5)))
            s.SendAll(EncodeLogin(u"127.0.0.1"));
        // Kept even when a step failed, so that reply i belongs to port i.
        logins.push_back(std::move(s));
    }
    std::vector<std::optional<std::int32_t>> replies;
    for (Socket& s : logins) {
        std::uint8_t reply[LOGIN_REPLY_BYTES];
        s.SetTimeouts(std::chrono::seconds(10), std::chrono::seconds(10));
        if (s.Valid() && s.RecvAll(reply, sizeof reply) == RecvStatus::Complete)
            replies.push_back(GetInt32(reply));
        else
            replies.push_back(std::nullopt);
    }
    return replies;
}
