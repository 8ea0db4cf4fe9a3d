/*
 * Drives a non-blocking socket through connect, send and receive as callbacks on the event loop,
 * with m_step recording which stage is under way. Start leads to OnWritable, which builds the
 * first request and hands it to SendPending; once m_pending is empty, OnReadable collects reply
 * bytes in m_reply and asks the reader what comes next. The reader can loop back to SendPending,
 * directly or through MakeNext's worker job. One notifier at a time watches the socket, and one
 * timer is restarted at each stage. Success, failure and timeout all end in Finish.
 */
#include "lobby_exchange.h"

#include "worker_job.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <system_error>

namespace {

// A reply of fixed size: done once that many bytes are in.
LobbyExchange::ReplyReader FixedReply(std::size_t replyBytes)
{
    // An empty reader makes SendPending finish as soon as the last request byte has gone out.
    if (replyBytes == 0)
        return {};
    return [replyBytes](ByteView received) {
        using Kind = LobbyExchange::ReplyRead::Kind;
        return LobbyExchange::ReplyRead{received.size() >= replyBytes ? Kind::Done : Kind::NeedMore, 0, {}, {}};
    };
}

} // namespace

LobbyExchange::LobbyExchange(Socket socket, const sockaddr_in& to, RequestBuilder request, std::size_t replyBytes,
                             QObject* parent, std::chrono::milliseconds limit)
    : LobbyExchange(std::move(socket), to, std::move(request), FixedReply(replyBytes), parent, limit)
{
}

LobbyExchange::LobbyExchange(Socket socket, const sockaddr_in& to, RequestBuilder request, ReplyReader reader,
                             QObject* parent, std::chrono::milliseconds limit)
    : QObject(parent), m_socket(std::move(socket)), m_to(to), m_buildRequest(std::move(request)),
      m_reader(std::move(reader)), m_limit(limit)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // A timeout in Making is reported as "send()" too, since only Connecting and Receiving are
        // told apart here.
        const char* call = m_step == Step::Connecting ? "connect()" : m_step == Step::Receiving ? "recv()" : "send()";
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
            // A connect that completes at once takes the same path as a delayed one: OnWritable
            // finds no pending error and goes on to send.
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
        // A socket also turns writable when its connect fails, so SO_ERROR has to be read to tell
        // the two outcomes apart.
        int error = 0;
        socklen_t size = sizeof error;
        if (::getsockopt(m_socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
            error = errno;
        if (error != 0)
            return Fail("connect()", error);
        m_step = Step::Sending;
        m_timer.start(m_limit);
        // Built once only: m_step is Sending by now, so later writable signals skip this block and
        // just continue with m_pending.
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
            // A write notifier already in place is kept; a read notifier left from the previous
            // reply is replaced.
            if (!m_notifier || m_notifier->type() != QSocketNotifier::Write)
                Watch(true);
            return;
        }
        if (n < 0)
            return Fail("send()", errno);
        // send() may take only part: with 300 bytes pending and 120 accepted, 180 stay for the
        // next round.
        m_pending.erase(m_pending.begin(), m_pending.begin() + n);
    }
    if (!m_reader)
        return Finish({true, {}, false, 0, nullptr});
    m_step = Step::Receiving;
    // Started once per reply, not per piece, so a peer that trickles bytes gains no extra time.
    m_timer.start(m_limit);
    Watch(false);
}

void LobbyExchange::OnReadable()
{
    std::uint8_t piece[256];
    // Keeps m_reply within the maximum: with 2000 bytes held, at most 48 are read, not 256.
    const std::size_t room = CONVERSATION_REPLY_MAX - std::min(CONVERSATION_REPLY_MAX, m_reply.size());
    const long n = m_socket.RecvSome(piece, std::min(sizeof piece, room));
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    if (n < 0)
        return Fail("recv()", LastSocketError());
    if (n == 0)
        return Fail("recv()", ECONNRESET); // the peer closed before the reply was whole
    m_bAnswered = true;
    m_reply.insert(m_reply.end(), piece, piece + n);
    ReplyRead read = m_reader(m_reply);
    switch (read.kind) {
    case ReplyRead::Kind::NeedMore:
        if (m_reply.size() >= CONVERSATION_REPLY_MAX)
            Fail("recv()", EPROTO);
        return;
    case ReplyRead::Kind::Done:
        return Finish({true, std::move(m_reply), true, 0, nullptr});
    case ReplyRead::Kind::Bad:
        return Fail("recv()", EPROTO);
    case ReplyRead::Kind::SendNext:
        // Bytes past the consumed ones stay at the front of the next reply: 70 received and 64
        // consumed leaves 6. The reader sees them again only when more data arrives.
        m_reply.erase(m_reply.begin(), m_reply.begin() + static_cast<std::ptrdiff_t>(std::min(read.consumed, m_reply.size())));
        m_pending = std::move(read.next);
        m_step = Step::Sending;
        m_timer.start(m_limit);
        return SendPending();
    case ReplyRead::Kind::SendMade:
        m_reply.erase(m_reply.begin(), m_reply.begin() + static_cast<std::ptrdiff_t>(std::min(read.consumed, m_reply.size())));
        return MakeNext(std::move(read.make));
    }
}

void LobbyExchange::MakeNext(std::function<std::optional<Bytes>()> make)
{
    // Nothing more comes before we answer; the making has a step's limit.
    DropNotifier();
    m_step = Step::Making;
    m_timer.start(m_limit);
    try {
        // The worker runs only make; members are touched solely in the returned function.
        m_making = std::make_unique<WorkerJob>([this, make = std::move(make)](std::stop_token) -> WorkerJob::Finish {
            auto next = std::make_shared<std::optional<Bytes>>(make());
            // Runs on the window thread, and only while this exchange has the job.
            return [this, next] {
                m_making.reset();
                if (!*next)
                    return Fail("recv()", EPROTO);
                m_pending = std::move(**next);
                m_step = Step::Sending;
                m_timer.start(m_limit);
                SendPending();
            };
        });
    } catch (const std::system_error& e) {
        Fail("recv()", e.code().value());
    }
}

void LobbyExchange::Fail(const char* call, int error)
{
    Finish({false, {}, m_bAnswered, error, call});
}

void LobbyExchange::Finish(ExchangeResult result)
{
    // Whichever outcome comes first wins; later calls do nothing, so finished() is emitted once.
    if (m_step == Step::Done)
        return;
    m_step = Step::Done;
    m_timer.stop();
    m_making.reset();
    // The notifier goes before the socket closes, so it never watches a closed descriptor.
    DropNotifier();
    m_socket.Close();
    emit finished(result);
}

void LobbyExchange::DropNotifier()
{
    // This may run inside the notifier's own signal.
    if (m_notifier) {
        // Deletion waits for the loop, so disabling is what stops further signals right away.
        m_notifier->setEnabled(false);
        m_notifier.release()->deleteLater();
    }
}
