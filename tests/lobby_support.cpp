/*
 * Plays a lobby server on loopback for the tests and holds helpers for bytes, sockets and
 * addresses. The constructor binds first, then starts one thread that takes connections one after
 * another, records what each sent and answers a login as m_reply says. Test threads read those
 * records, so m_requests is touched only under m_mutex. The destructor stops and joins the thread
 * before the members go.
 */
#include "lobby_support.h"

#include "test_support.h"

#include <arpa/inet.h>
#include <cerrno>
#include <sys/socket.h>

namespace {
constexpr std::int32_t SETTLE_CODE = 99;
}

FakeLobbyServer::FakeLobbyServer(Reply reply, std::uint16_t port) : m_reply(reply)
{
    WaitUntil(
        [&] {
            Socket s = Socket::CreateTcp();
            s.SetReuseAddress();
            if (s.Bind(LoopbackAddress(port)) && s.Listen())
                m_listen = std::move(s);
            return m_listen.Valid();
        },
        std::chrono::seconds(30));
    // If the port stayed taken for the whole 30 seconds, no thread starts, Port() stays 0 and
    // Listening() is false.
    if (m_listen.Valid()) {
        m_port = m_listen.LocalPort().value_or(0);
        m_thread = std::thread([this] { Serve(); });
    }
}

FakeLobbyServer::~FakeLobbyServer()
{
    // Set before the shutdown, so that the Accept() it wakes finds the flag true and Serve()
    // returns.
    m_stop = true;
    m_listen.Shutdown();
    if (m_thread.joinable())
        m_thread.join();
}

void FakeLobbyServer::Serve()
{
    for (;;) {
        Socket c = m_listen.Accept();
        if (m_stop)
            return;
        if (!c.Valid())
            continue;
        c.SetTimeouts(std::chrono::seconds(5), std::chrono::seconds(5));
        Bytes request(CODE_BYTES);
        std::size_t got = 0;
        c.RecvAll(request.data(), CODE_BYTES, &got);
        request.resize(got);
        if (const auto size = LobbyRequestSize(request)) {
            request.resize(*size);
            // The size counts the code as well, so only the rest is read here. A client that stops
            // early leaves a shorter record, not a padded one.
            c.RecvAll(request.data() + CODE_BYTES, *size - CODE_BYTES, &got);
            request.resize(CODE_BYTES + got);
        }
        const bool login = request.size() == LOGIN_BYTES && GetInt32(request.data()) == LOBBY_LOGIN;
        {
            // Recorded before the answer goes out, so a client that has its reply can already find
            // its request.
            std::lock_guard lock(m_mutex);
            m_requests.push_back(request);
        }
        if (!login || m_reply == Reply::Nothing)
            continue;
        const Bytes reply = EncodeLoginReply(c.PeerPort().value_or(0));
        c.SendAll(reply.data(), m_reply == Reply::TwoBytes ? 2 : reply.size());
    }
}

std::vector<Bytes> FakeLobbyServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    std::vector<Bytes> out;
    for (const Bytes& r : m_requests) {
        if (r.size() < CODE_BYTES || GetInt32(r.data()) != SETTLE_CODE)
            out.push_back(r);
    }
    return out;
}

std::vector<std::int32_t> FakeLobbyServer::Codes() const
{
    std::vector<std::int32_t> codes;
    // Requests() takes the non-recursive lock itself, so this must not hold it. A record too short
    // for a code shows as -1.
    for (const Bytes& r : Requests())
        codes.push_back(r.size() >= CODE_BYTES ? GetInt32(r.data()) : -1);
    return codes;
}

bool FakeLobbyServer::Settle()
{
    // Connections are served in order: once this one is in, all earlier ones are.
    Socket probe = ConnectToLoopback(m_port);
    if (!probe.SendAll(Int32Bytes(SETTLE_CODE)))
        return false;
    return WaitUntil([&] {
        std::lock_guard lock(m_mutex);
        return !m_requests.empty() && m_requests.back().size() == CODE_BYTES
            && GetInt32(m_requests.back().data()) == SETTLE_CODE;
    });
}

Bytes TextField(std::u16string_view text, std::size_t fieldBytes)
{
    Bytes b(fieldBytes, 0);
    // Low byte first. A 34-byte field takes at most 17 units, the last at bytes 32 and 33; longer
    // text is cut, and then no zero ends it.
    for (std::size_t i = 0; i < text.size() && 2 * i + 1 < fieldBytes; ++i) {
        b[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
        b[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
    return b;
}

Bytes Int32Bytes(std::int32_t value)
{
    const auto u = static_cast<std::uint32_t>(value);
    return Bytes{static_cast<std::uint8_t>(u), static_cast<std::uint8_t>(u >> 8),
                 static_cast<std::uint8_t>(u >> 16), static_cast<std::uint8_t>(u >> 24)};
}

Bytes Concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

bool PeerClosed(const Socket& s)
{
    std::uint8_t byte;
    // Peeking leaves a waiting byte for the next real read. Without blocking, "no data yet" gives
    // EAGAIN, which counts as still open.
    const ssize_t n = ::recv(s.Fd(), &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool IsLoopbackText(const std::string& address)
{
    in_addr a{};
    return inet_pton(AF_INET, address.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}

void PrintTo(const QString& text, std::ostream* os)
{
    *os << '"' << text.toStdString() << '"';
}
