/*
 * Takes connections on the listening port and collects one request from each, passing events on
 * through m_pDoc. Read readiness leads to OnReceive and HandleRequest; ReadAvailable resumes
 * filling the buffer where its last call stopped, and a single-shot timer reports a request that
 * takes too long.
 */
#include "lobby_sockets.h"

#include "lobby_protocol.h"

#include <cerrno>

bool CListenSocket::Attach(Socket socket)
{
    // The notifier goes before its descriptor is replaced, so that it never watches a closed one.
    m_notifier.reset();
    m_socket = std::move(socket);
    if (!m_socket.SetNonBlocking())
        return false;
    m_notifier = std::make_unique<QSocketNotifier>(m_socket.Fd(), QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, [this] { OnAccept(); });
    return true;
}

void CListenSocket::SetWatching(bool bWatch)
{
    if (m_notifier)
        m_notifier->setEnabled(bWatch);
}

void CListenSocket::OnAccept()
{
    m_pDoc->OnAcceptConnection();
}

CDataSocket::CDataSocket(ILobbyEvents* pDoc, std::chrono::milliseconds timeout) : m_pDoc(pDoc)
{
    static_assert(kLargestRequest == LOGOUT_BYTES && LOGIN_BYTES <= kLargestRequest);
    m_deadline.setSingleShot(true);
    QObject::connect(&m_deadline, &QTimer::timeout, this, [this] { m_pDoc->OnRequestTimeout(this); });
    m_deadline.start(timeout);
}

void CDataSocket::OnReceive()
{
    m_pDoc->HandleRequest(this);
}

CDataSocket::ReadState CDataSocket::ReadAvailable()
{
    for (;;) {
        // Until the bytes so far give a size, only CODE_BYTES are wanted; the known size then
        // raises the target.
        const std::size_t wanted = LobbyRequestSize(Received()).value_or(CODE_BYTES);
        if (m_nReceived >= wanted)
            return ReadState::Complete;
        const long n = Handle().RecvSome(m_buffer + m_nReceived, wanted - m_nReceived);
        if (n > 0) {
            m_nReceived += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (LastSocketError() == EAGAIN || LastSocketError() == EWOULDBLOCK))
            return ReadState::Pending;
        return ReadState::Ended;
    }
}
