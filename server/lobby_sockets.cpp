#include "lobby_sockets.h"

#include "lobby_protocol.h"
#include "quenrow_doc.h"

#include <cerrno>

void CListenSocket::OnAccept()
{
    m_pDoc->OnAcceptConnection();
}

CDataSocket::CDataSocket(CQuenrowDoc* pDoc, std::chrono::milliseconds timeout) : m_pDoc(pDoc)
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
