#include "quenrow_doc.h"

#include "lobby_sockets.h"
#include "login_address.h"
#include "net_address.h"
#include "message_box.h"
#include "quenrow_view.h"
#include "resource.h"

#include <QFile>
#include <algorithm>
#include <cerrno>

namespace {

QString ToQString(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

} // namespace

CQuenrowDoc::CQuenrowDoc(CQuenrowView* pView, std::uint16_t nPort, QObject* parent)
    : QObject(parent), m_pView(pView), m_nPort(nPort)
{
}

CQuenrowDoc::~CQuenrowDoc() = default;

bool CQuenrowDoc::OnNewDocument()
{
    // A second New keeps the port served and the registry as it is.
    if (m_pListenSocket)
        return true;
    return OpenListenSocket();
}

bool CQuenrowDoc::OpenListenSocket()
{
    Socket socket = Socket::CreateTcp();
    if (!socket.Valid()) {
        ShowSocketError("socket()");
        return false;
    }
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(m_nPort);
    any.sin_addr.s_addr = htonl(INADDR_ANY);
    // A restarted server must not wait for the old connections' TIME_WAIT.
    socket.SetReuseAddress();
    if (!socket.Bind(any)) {
        ShowSocketError("bind()");
        return false;
    }
    // The system's largest backlog: a burst of LOGINs is queued, not refused.
    if (!socket.Listen(SOMAXCONN)) {
        ShowSocketError("listen()");
        return false;
    }
    auto listener = std::make_unique<CListenSocket>(this);
    // A port that cannot be watched is as good as one not listened on.
    if (!listener->Attach(std::move(socket))) {
        ShowSocketError("listen()");
        return false;
    }
    m_pListenSocket = std::move(listener);
    return true;
}

CQuenrowView* CQuenrowDoc::View() const
{
    return m_pView;
}

std::uint16_t CQuenrowDoc::ListenPort() const
{
    return m_pListenSocket ? m_pListenSocket->Handle().LocalPort().value_or(0) : 0;
}

bool CQuenrowDoc::OnSaveDocument(const QString& strPathName)
{
    QFile file(strPathName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        ShowMessageBox(STR_APP_TITLE, file.errorString(), BoxIcon::Error);
        return false;
    }
    return true;
}

void CQuenrowDoc::AddUser(UserEntry e)
{
    m_pView->InsertRow(m_nUserCount, ToQString(e.ip));
    m_pView->SetCellText(m_nUserCount, 1, QString::number(e.port));
    m_pView->SetCellText(m_nUserCount, 2, ToQString(e.id));
    m_pView->SetCellText(m_nUserCount, 3, ToQString(e.nickname));
    m_users.push_back(std::move(e));
    ++m_nUserCount;
    ++m_nGeneration;
}

std::int32_t CQuenrowDoc::FindUser(UserEntry e) const
{
    const auto it = std::find_if(m_users.begin(), m_users.end(), [&](const UserEntry& u) {
        return u.ip == e.ip && u.port == e.port;
    });
    return static_cast<std::int32_t>(it - m_users.begin());
}

void CQuenrowDoc::RemoveUserAt(std::int32_t nPosition)
{
    // FindUser gives the count when nothing matches.
    if (nPosition < 0 || nPosition >= m_nUserCount)
        return;
    m_pView->DeleteRow(nPosition);
    m_users.erase(m_users.begin() + nPosition);
    --m_nUserCount;
    ++m_nGeneration;
}

void CQuenrowDoc::OnAcceptConnection()
{
    // One notification may stand for several waiting connections.
    for (;;) {
        Socket accepted = m_pListenSocket->Handle().Accept();
        if (!accepted.Valid()) {
            if (LastSocketError() == ECONNABORTED)
                continue; // that client gave up; others may wait behind it
            return; // none left (or no descriptor to spare: the next notification retries)
        }
        auto connection = std::make_unique<CDataSocket>(this, m_requestTimeout);
        connection->m_peerPort = accepted.PeerPort();
        connection->m_peerAddress = PeerAddressOf(accepted);
        if (connection->Attach(std::move(accepted)))
            m_dataSockets.push_back(std::move(connection));
    }
}

std::unique_ptr<CDataSocket> CQuenrowDoc::TakeConnection(CDataSocket* pSocket)
{
    const auto it = std::find_if(m_dataSockets.begin(), m_dataSockets.end(),
                                 [&](const auto& s) { return s.get() == pSocket; });
    if (it == m_dataSockets.end())
        return nullptr;
    std::unique_ptr<CDataSocket> taken = std::move(*it);
    m_dataSockets.erase(it);
    return taken;
}

void CQuenrowDoc::HandleRequest(CDataSocket* pSocket)
{
    if (pSocket->ReadAvailable() == CDataSocket::ReadState::Pending)
        return;
    std::unique_ptr<CDataSocket> connection = TakeConnection(pSocket);
    if (!connection)
        return;
    // A connection that ended before its request was whole asked for nothing.
    const std::optional<LobbyRequest> request = DecodeLobbyRequest(connection->Received());
    if (request)
        ServeRequest(*request, *connection);
    // The client's connection is closed before the push begins.
    connection.reset();
    if (request)
        PushUserList();
}

void CQuenrowDoc::ServeRequest(const LobbyRequest& request, CDataSocket& socket)
{
    UserEntry e;
    e.ip = request.ip;
    if (request.code == LOBBY_LOGIN) {
        e.ip = RegisteredAddress(request.ip, socket.m_peerAddress);
        // Without the source port there is nothing to answer or register.
        if (!socket.m_peerPort)
            return;
        e.port = *socket.m_peerPort;
        // A client that never got its port would never listen on it.
        if (socket.Handle().SendAll(EncodeLoginReply(e.port)))
            AddUser(std::move(e));
    } else if (request.code == LOBBY_LOGOUT) {
        e.port = request.port;
        RemoveUserAt(FindUser(std::move(e)));
    }
}

void CQuenrowDoc::OnRequestTimeout(CDataSocket* pSocket)
{
    // Closed with the registry untouched and nothing pushed.
    TakeConnection(pSocket);
}

void CQuenrowDoc::PushUserList()
{
    Bytes list;
    std::uint64_t nEncoded = m_nGeneration + 1;
    // The count, the rows and the entries are read afresh for every row: an
    // error box of an earlier row may have let another request change them.
    for (int nRow = 0; nRow < m_nUserCount && m_pView; ++nRow) {
        if (nEncoded != m_nGeneration) {
            list = EncodeUserList(m_users);
            nEncoded = m_nGeneration;
        }
        SendListTo(nRow, list);
    }
}

void CQuenrowDoc::SendListTo(int nRow, const Bytes& list)
{
    const std::u16string ip = m_pView->CellText(nRow, 0).toStdU16String();
    const std::int32_t port = m_pView->CellText(nRow, 1).toInt();
    Socket socket = Socket::CreateTcp();
    // Without a socket the connect below fails too and shows its own box.
    if (!socket.Valid())
        ShowSocketError("socket()");
    if (!socket.Connect(MakeAddress(ip, port), PUSH_TIMEOUT)) {
        ShowSocketError("connect()");
        return;
    }
    // A client that takes nothing: the first send returns what fitted after
    // half the time, the next fails after the other half.
    socket.SetTimeouts(PUSH_TIMEOUT / 2, PUSH_TIMEOUT / 2);
    // A failed send is not reported: the client gets the next list.
    (void)socket.SendAll(list);
}
