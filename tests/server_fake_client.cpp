#include "server_fake_client.h"

#include "test_support.h"

#include <cerrno>
#include <sys/socket.h>

std::optional<Bytes> ReadUntilClosed(Socket& socket)
{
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
    Socket login = Socket::CreateTcp();
    // The listener takes this port over while the connection may linger.
    login.SetReuseAddress();
    if (!login.Bind(MakeAddress(m_ip, 0)) || !login.Connect(LoopbackAddress(serverPort)))
        return std::nullopt;
    m_port = login.LocalPort().value_or(0);
    if (!login.SendAll(EncodeLogin(m_ip)))
        return std::nullopt;
    std::optional<Bytes> reply = ReadUntilClosed(login);
    login.Close();

    m_listener = Socket::CreateTcp();
    m_listener.SetReuseAddress();
    if (!m_listener.Bind(MakeAddress(m_ip, m_port)) || !m_listener.Listen() || !m_listener.SetNonBlocking())
        return std::nullopt;
    return reply;
}

std::optional<Bytes> FakeClient::ReceivePush()
{
    Socket pushed;
    if (!WaitUntil([&] { return (pushed = m_listener.Accept()).Valid(); }))
        return std::nullopt;
    return ReadUntilClosed(pushed);
}

bool FakeClient::HasPendingPush()
{
    return m_listener.Accept().Valid();
}
