#pragma once
// The server's one document: the registry of online users (mirrored row for
// row in the view), the lobby port and the handling of its requests, and the
// push of the whole registry to every registered client after each request.
//
// Everything runs on the window's thread. The only place where another request
// can run in the middle of one is an error box of the push (it runs an event
// loop of its own), so the push reads the registry afresh for every row.

#include "lobby_protocol.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

class CQuenrowView;
class CListenSocket;
class CDataSocket;

constexpr std::chrono::milliseconds REQUEST_TIMEOUT{5000};
constexpr std::chrono::milliseconds PUSH_TIMEOUT{2000};

class CQuenrowDoc : public QObject {
public:
    // nPort is the lobby port; 0 lets the system pick one (tests, benchmarks).
    explicit CQuenrowDoc(CQuenrowView* pView, std::uint16_t nPort = LOBBY_PORT, QObject* parent = nullptr);
    ~CQuenrowDoc() override;

    // Opens the lobby port unless it is already served. False, after the
    // socket error box, when it cannot be served.
    bool OnNewDocument();
    // The document's saved form is empty.
    bool OnSaveDocument(const QString& strPathName);

    void AddUser(UserEntry e);
    [[nodiscard]] std::int32_t FindUser(UserEntry e) const;
    // A position outside the registry changes nothing.
    void RemoveUserAt(std::int32_t nPosition);

    void OnAcceptConnection();
    // Called as a connection's bytes arrive; acts once its request is whole.
    void HandleRequest(CDataSocket* pSocket);
    void OnRequestTimeout(CDataSocket* pSocket);
    void PushUserList();

    const std::vector<UserEntry>& Users() const { return m_users; }
    std::int32_t UserCount() const { return m_nUserCount; }
    CQuenrowView* View() const;
    // The port being served, 0 while none is.
    std::uint16_t ListenPort() const;
    std::size_t PendingConnections() const { return m_dataSockets.size(); }
    void SetRequestTimeout(std::chrono::milliseconds timeout) { m_requestTimeout = timeout; }

private:
    bool OpenListenSocket();
    void ServeRequest(const LobbyRequest& request, CDataSocket& socket);
    std::unique_ptr<CDataSocket> TakeConnection(CDataSocket* pSocket);
    void SendListTo(int nRow, const Bytes& list);

    std::vector<UserEntry> m_users;
    std::int32_t m_nUserCount = 0;
    QPointer<CQuenrowView> m_pView;
    // Bumped by every change, so that a push notices a change made while one
    // of its error boxes was open.
    std::uint64_t m_nGeneration = 0;

    std::uint16_t m_nPort;
    std::unique_ptr<CListenSocket> m_pListenSocket;
    // Every accepted connection until its request is handled or it times out.
    std::vector<std::unique_ptr<CDataSocket>> m_dataSockets;
    std::chrono::milliseconds m_requestTimeout = REQUEST_TIMEOUT;
};
