#pragma once
// Who this client is in the lobby, and its exchanges with the server. The
// list window owns one; everything here runs on the window thread and never
// waits on the network: LOGIN and LOGOUT are exchanges driven by its loop,
// and the lobby listener's thread hands over what it received.
//
// Login() listens first, on a port the system picks, and sends LOGIN from
// that very port, so the server's first list finds the listener. Once the
// server has answered, the own entry (address and assigned port) is fixed
// for the session's life; chat windows get copies of it, never a reference.

#include "account_protocol.h"
#include "lobby_listener.h"
#include "lobby_protocol.h"
#include "server_address.h"
#include "socket.h"
#include "user_list.h"
#include "user_rows_model.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

class LobbyExchange;
class SecretString;
struct ExchangeResult;
struct ScramTalk;

class CLobbySession : public QObject {
    Q_OBJECT
public:
    enum class State { LoggedOut, LoggingIn, LoggedIn, LoggingOut };

    // ownId: the ID typed at login, which names this side in its chats; a
    // plain LOGIN does not send it, a sign-in signs in with it.
    explicit CLobbySession(const ServerEndpoint& server, const QString& ownId = {}, QObject* parent = nullptr);
    ~CLobbySession() override;

    const ServerEndpoint& Server() const { return m_server; }
    State CurrentState() const { return m_state; }
    bool LoggedIn() const { return m_state == State::LoggedIn; }
    // The entry the server registered: the address LOGIN left from and the
    // port it assigned, with the own ID. No address or port before LOGIN
    // has been answered.
    const UserEntry& Self() const { return m_self; }
    // The rows of the last list the server pushed, own entry left out: the
    // model the list window shows, and the only copy of them.
    CUserRowsModel& Rows() { return m_rows; }
    const CUserRowsModel& Rows() const { return m_rows; }
    // Invited chats that have not yet reached their inviter.
    int WaitingInvitations() const { return m_pListener ? m_pListener->Invitations().Taken() : 0; }

    // LOGIN, then the listener; loggedIn() or loginFailed() follows.
    void Login();
    // The same with the account of the own ID: the server registers the
    // entry with its ID and 대화명 once the password is proved. loggedIn(),
    // loginFailed(), accountRefused() or accountsUnsupported() follows.
    void SignIn(SecretString password);
    // Signed in with an account, rather than a plain LOGIN.
    bool SignedIn() const { return m_bAccount && LoggedIn(); }
    // An account session whose entry went from a pushed list: it signed in
    // elsewhere (or was removed).
    bool Replaced() const { return m_bReplaced; }
    // Stops a LOGIN under way; nothing is reported for it.
    void CancelLogin();
    // Stops the listener, then LOGOUT with the LOGIN address and port;
    // loggedOut() follows. Without a LOGIN it reports at once.
    void Logout();

    // "서버 ...에 연결하지 못했습니다: ..." for an error number.
    QString NotReachedText(int error) const;

signals:
    void loggedIn();
    // The server could not be reached or gave no usable reply; why says so.
    void loginFailed(const QString& why);
    // reached: the LOGOUT was delivered; otherwise why says what failed.
    void loggedOut(bool reached, const QString& why);
    void usersChanged();
    // The server refused the sign-in: reply says why.
    void accountRefused(const AccountReply& reply);
    // The server closed at the account code: it knows only plain LOGIN.
    void accountsUnsupported();
    // Our account's entry went from the lobby.
    void replaced();
    // An invitation was refused because too many wait already.
    void invitationRefused();
    // An invitation from outside the lobby was closed unread.
    void invitationFromStranger();

private:
    void StartLogin(std::shared_ptr<ScramTalk> talk);
    void OnLoginAnswered(const ExchangeResult& result);
    // The account's part of an answer: the port, or nullopt when it was
    // refused (and said so).
    std::optional<std::int32_t> AccountPort(const ExchangeResult& result);
    void EndLoginAttempt();
    void StartListener();
    void ApplyUsers(const CUserList& users, const std::optional<UserEntry>& own);
    void SaveRowsForObserver() const;

    const ServerEndpoint m_server;
    State m_state = State::LoggedOut;
    UserEntry m_self;
    CUserRowsModel m_rows;
    Socket m_listenSocket; // until the listener takes it
    std::unique_ptr<CLobbyListener> m_pListener;
    QPointer<LobbyExchange> m_exchange; // the request under way
    std::shared_ptr<ScramTalk> m_talk;   // a sign-in under way
    bool m_bAccount = false;
    bool m_bReplaced = false;
    const QString m_strRowsFile; // TALVANE_ROWS_FILE
};

// The "서버연결과 실패" box, with the text loginFailed() or loggedOut() gave.
void ShowServerNotReached(const QString& why);
