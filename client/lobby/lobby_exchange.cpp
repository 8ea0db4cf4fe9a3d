#include "lobby_exchange.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <sys/socket.h>

LobbyExchange::LobbyExchange(Socket socket, const sockaddr_in& to, RequestBuilder request, std::size_t replyBytes,
                             QObject* parent, std::chrono::milliseconds limit)
    : QObject(parent), m_socket(std::move(socket)), m_to(to), m_buildRequest(std::move(request)),
      m_replyBytes(replyBytes), m_limit(limit)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const char* call = m_step == Step::Connecting ? "connect()" : m_step == Step::Sending ? "send()" : "recv()";
        Fail(call, ETIMEDOUT);
    });
}

LobbyExchange::~LobbyExchange() = default;

void LobbyExchange::Start()
{
    // Every outcome, an immediate failure included, reaches finished() from the loop.
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (!m_socket.Valid())
                return Fail("socket()", LastSocketError());
            if (!m_socket.SetNonBlocking())
                return Fail("connect()", LastSocketError());
            m_step = Step::Connecting;
            m_timer.start(m_limit);
            if (m_socket.Connect(m_to))
                return OnWritable();
            if (LastSocketError() != EINPROGRESS)
                return Fail("connect()", LastSocketError());
            Watch(true);
        },
        Qt::QueuedConnection);
}

void LobbyExchange::Watch(bool forWriting)
{
    DropNotifier();
    m_notifier = std::make_unique<QSocketNotifier>(
        m_socket.Fd(), forWriting ? QSocketNotifier::Write : QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this,
            forWriting ? &LobbyExchange::OnWritable : &LobbyExchange::OnReadable);
}

void LobbyExchange::OnWritable()
{
    if (m_step == Step::Connecting) {
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(m_socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error != 0)
            return Fail("connect()", error);
        m_step = Step::Sending;
        m_timer.start(m_limit);
        m_pending = m_buildRequest(m_socket);
    }
    SendPending();
}

void LobbyExchange::SendPending()
{
    while (!m_pending.empty()) {
        const ssize_t n = ::send(m_socket.Fd(), m_pending.data(), m_pending.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!m_notifier || m_notifier->type() != QSocketNotifier::Write)
                Watch(true);
            return;
        }
        if (n < 0)
            return Fail("send()", errno);
        m_pending.erase(m_pending.begin(), m_pending.begin() + n);
    }
    if (m_replyBytes == 0)
        return Finish({true, {}, 0, nullptr});
    m_step = Step::Receiving;
    m_timer.start(m_limit);
    Watch(false);
}

void LobbyExchange::OnReadable()
{
    std::uint8_t piece[64];
    const std::size_t want = std::min(sizeof piece, m_replyBytes - m_reply.size());
    const long n = m_socket.RecvSome(piece, want);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n < 0)
        return Fail("recv()", LastSocketError());
    if (n == 0)
        return Fail("recv()", ECONNRESET); // the peer closed before the reply was whole
    m_reply.insert(m_reply.end(), piece, piece + n);
    if (m_reply.size() == m_replyBytes)
        Finish({true, std::move(m_reply), 0, nullptr});
}

void LobbyExchange::Fail(const char* call, int error)
{
    Finish({false, {}, error, call});
}

void LobbyExchange::Finish(ExchangeResult result)
{
    if (m_step == Step::Done)
        return;
    m_step = Step::Done;
    m_timer.stop();
    DropNotifier();
    m_socket.Close();
    emit finished(result);
}

void LobbyExchange::DropNotifier()
{
    // This may run inside the notifier's own signal.
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier.release()->deleteLater();
    }
}
