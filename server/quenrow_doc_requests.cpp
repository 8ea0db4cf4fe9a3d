// The document's lobby port: connections taken and bounded, their requests
// served, and who may be registered.

#include "quenrow_doc.h"

#include "login_address.h"
#include "net_address.h"
#include "quenrow_doc_texts.h"

#include <cerrno>

namespace {

// Connections taken from the lobby port in one turn of the event loop; more
// wait for the next, so that a crowd does not hold up everything else.
constexpr int ACCEPTS_PER_TURN = 64;
// Addresses remembered as having had their line about a bound; past that the
// memory starts again, and an address may get its line once more.
constexpr std::size_t LOGGED_ADDRESSES_KEPT = 256;

// The connection's source address as dotted-quad text; empty when unknown.
std::u16string SourceText(const CDataSocket& socket)
{
    return socket.m_peerAddress ? DottedQuadText(*socket.m_peerAddress) : std::u16string();
}

QString Text(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

} // namespace

std::size_t PendingLimitFor(std::size_t descriptors)
{
    return descriptors > 2 * DESCRIPTORS_KEPT ? descriptors - DESCRIPTORS_KEPT : std::max<std::size_t>(descriptors / 2, 1);
}

void CQuenrowDoc::SetPendingLimits(std::size_t perSource, std::size_t total)
{
    m_pendingPerSource = std::max<std::size_t>(perSource, 1);
    m_pendingLimit = std::max<std::size_t>(total, 1);
}

void CQuenrowDoc::OnAcceptConnection()
{
    // One notification may stand for several waiting connections.
    for (int n = 0; n < ACCEPTS_PER_TURN; ++n) {
        Socket accepted = m_pListenSocket->Handle().Accept();
        if (!accepted.Valid()) {
            const int error = LastSocketError();
            if (error == ECONNABORTED)
                continue; // that client gave up; others may wait behind it
            if (error == EMFILE || error == ENFILE) {
                OnOutOfDescriptors(error);
            } else if (m_bOutOfDescriptors) {
                // Every waiting connection taken: descriptors are to be had again.
                m_bOutOfDescriptors = false;
                m_acceptPause = ACCEPT_PAUSE_FIRST;
            }
            return;
        }
        const std::optional<in_addr> source = PeerAddressOf(accepted);
        // Closed before anything is made for it: a machine that reopens
        // what it loses as fast as it can costs the server only the accept.
        if (!MakeRoomFor(source))
            continue;
        auto connection = std::make_unique<CDataSocket>(this, m_requestTimeout);
        connection->m_peerPort = accepted.PeerPort();
        connection->m_peerAddress = source;
        if (!connection->Attach(std::move(accepted)))
            continue;
        CDataSocket* pSocket = connection.get();
        m_pending.AddRequest(std::move(connection), pSocket->m_peerAddress);
        // Its request has usually arrived with it.
        HandleRequest(pSocket);
    }
}

bool CQuenrowDoc::MakeRoomFor(std::optional<in_addr> source)
{
    // A terminal server puts many users behind one loopback address.
    if (source && !IsLoopback(*source) && m_pending.CountFrom(*source) >= m_pendingPerSource) {
        if (m_sourcesAtPendingBound.size() >= LOGGED_ADDRESSES_KEPT)
            m_sourcesAtPendingBound.clear();
        if (m_sourcesAtPendingBound.insert(source->s_addr).second)
            Log(QStringLiteral("%1 에서 끝나지 않은 연결이 %2개에 닿아 그 주소의 새 연결을 닫습니다")
                    .arg(Text(DottedQuadText(*source)))
                    .arg(m_pendingPerSource));
        return false;
    }
    if (m_pending.Size() < m_pendingLimit / 2)
        m_bPendingFullLogged = false;
    if (m_pending.Size() < m_pendingLimit)
        return true;
    if (!std::exchange(m_bPendingFullLogged, true))
        Log(QStringLiteral("끝나지 않은 연결이 모두 %1개에 닿아 가장 오래된 연결부터 닫습니다").arg(m_pendingLimit));
    m_pending.CloseOldest();
    return true;
}

void CQuenrowDoc::OnOutOfDescriptors(int error)
{
    if (!std::exchange(m_bOutOfDescriptors, true))
        Log(QStringLiteral("accept() 디스크립터가 모자라 오래 기다린 연결을 닫고 잠시 뒤에 다시 받습니다: %1")
                .arg(ErrorText(error)));
    // None of them holds a whole request (those are served at once), and an
    // account exchange waits on its client as well: the older half of them
    // all goes, so that the requests queued behind them are reached.
    const bool bMadeRoom = m_pending.CloseOlderHalf() > 0;
    // Watching a port whose connections cannot be taken would only spin.
    m_pListenSocket->SetWatching(false);
    m_acceptResume.start(m_acceptPause);
    m_acceptPause = bMadeRoom ? ACCEPT_PAUSE_FIRST : std::min(m_acceptPause * 2, ACCEPT_PAUSE_LONGEST);
}

void CQuenrowDoc::HandleRequest(CDataSocket* pSocket)
{
    if (pSocket->ReadAvailable() == CDataSocket::ReadState::Pending)
        return;
    PendingExchanges::Ticket ticket = 0;
    std::unique_ptr<CDataSocket> connection = m_pending.TakeRequest(pSocket, &ticket);
    if (!connection)
        return;
    // A connection that ended before its request was whole asked for nothing.
    const std::optional<LobbyRequest> request = DecodeLobbyRequest(connection->Received());
    if (request && request->code == LOBBY_ACCOUNT)
        return StartAccountExchange(std::move(connection), ticket);
    if (request)
        ServeRequest(*request, *connection);
    // The client's connection is closed before the push begins.
    connection.reset();
    if (request)
        PushUserList();
}

std::u16string CQuenrowDoc::AddressToRegister(const LobbyRequest& request, const CDataSocket& socket) const
{
    return RegisteredAddress(request.ip, *socket.m_peerAddress);
}

bool CQuenrowDoc::MayRegister(in_addr source, std::u16string_view accountId)
{
    const std::u16string from = DottedQuadText(source);
    // The account's own older entry makes way for the new one.
    if (UserCount() - m_users.CountAccount(accountId) >= MAX_REGISTRY_ROWS) {
        if (!std::exchange(m_bRegistryFullLogged, true))
            Log(QStringLiteral("목록이 %1명으로 가득 차 %2 의 등록을 받지 않습니다").arg(MAX_REGISTRY_ROWS).arg(Text(from)));
        return false;
    }
    m_bRegistryFullLogged = false;
    if (IsLoopback(source) || m_users.CountFrom(from, accountId) < m_rowsPerSource) {
        m_sourcesAtRowBound.erase(from);
        return true;
    }
    if (m_sourcesAtRowBound.size() >= LOGGED_ADDRESSES_KEPT)
        m_sourcesAtRowBound.clear();
    if (m_sourcesAtRowBound.insert(from).second)
        Log(QStringLiteral("%1 에서 등록한 사용자가 %2명에 닿아 그 주소의 등록을 더 받지 않습니다").arg(Text(from)).arg(m_rowsPerSource));
    return false;
}

void CQuenrowDoc::ServeRequest(const LobbyRequest& request, CDataSocket& socket)
{
    UserEntry e;
    if (request.code == LOBBY_LOGIN) {
        // Without the source there is nothing to answer or register.
        if (!socket.m_peerPort || !socket.m_peerAddress || m_bAccountsOnly)
            return;
        if (!MayRegister(*socket.m_peerAddress, {}))
            return;
        e.ip = AddressToRegister(request, socket);
        e.port = *socket.m_peerPort;
        // A client that never got its port would never listen on it.
        if (socket.Handle().SendAll(EncodeLoginReply(e.port)))
            AddUser(std::move(e), SourceText(socket));
    } else if (request.code == LOBBY_LOGOUT) {
        e.ip = request.ip;
        e.port = request.port;
        const std::u16string from = SourceText(socket);
        const std::int32_t nRow = m_users.FindRemovable(e, from);
        if (nRow == UserCount() && FindUser(e) < UserCount())
            Log(QStringLiteral("%1 에서 온 %2 의 LOGOUT을 무시했습니다: 그 사용자의 주소가 아닙니다")
                    .arg(from.empty() ? QStringLiteral("알 수 없는 주소") : QString::fromStdU16String(from),
                         AddressText(e.ip, e.port)));
        RemoveUserAt(nRow);
    }
}

void CQuenrowDoc::OnRequestTimeout(CDataSocket* pSocket)
{
    // Closed with the registry untouched and nothing pushed.
    m_pending.TakeRequest(pSocket);
}
