#pragma once
// One account exchange on the lobby port (sign-up, sign-in or a change of
// name or password), read on the window's thread as its bytes arrive, each
// client message within its own limit. It answers the client itself; what
// the exchange means for the lobby goes to the document through IAccountHost.

#include "account_protocol.h"
#include "lobby_protocol.h"
#include "notify_socket.h"

#include <QString>
#include <QTimer>
#include <chrono>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>

class CAccountExchange;
class CAccountStore;
class CSignInThrottle;
class SignUpLimit;
class ScramServer;
struct Account;

class IAccountHost {
public:
    // nullptr while the server keeps no accounts.
    virtual CAccountStore* Accounts() = 0;
    virtual CSignInThrottle& Throttle() = 0;
    // Whether strangers may make accounts now, how many a source may make,
    // and how many accounts there may be in all.
    virtual bool SignUpOpen() = 0;
    virtual SignUpLimit& SignUps() = 0;
    virtual int MaxAccounts() = 0;
    // Whether a sign-in of the account from this source may be registered
    // (its own older entry is replaced); it is refused when not.
    virtual bool MayRegister(in_addr source, std::u16string_view accountId) = 0;
    // A sign-in was answered: e holds the address to register, the assigned
    // port, the account's ID and 대화명; loginFrom the connection's source.
    virtual void OnSignedIn(UserEntry e, std::u16string loginFrom) = 0;
    virtual void OnAccountRenamed(const std::u16string& id, const std::u16string& nickname) = 0;
    // The exchange is over and closed; the host lets it go.
    virtual void OnAccountExchangeEnded(CAccountExchange* pExchange) = 0;
    virtual void LogAccountEvent(const QString& strText) = 0;

protected:
    ~IAccountHost() = default;
};

// Where an accepted connection came from.
struct ConnectionSource {
    std::optional<in_addr> address;
    std::optional<std::uint16_t> port;
};

class CAccountExchange : public NotifySocket {
public:
    CAccountExchange(IAccountHost& host, ConnectionSource source, std::chrono::milliseconds limit);
    ~CAccountExchange() override;

    // Takes the connection, with what was read of it already (its code), and
    // serves what has arrived; false when it cannot be watched.
    bool Start(Socket socket, Bytes received);

protected:
    void OnReadable() override;

private:
    enum class Step { Opening, Proof, Change, Done };
    enum class Taken { Waiting, Served, Over };

    void Serve();
    // Each serves one whole message; false when the exchange is over.
    bool ServeOpening(const AccountOpening& opening);
    bool ServeProof(ByteView message);
    bool ServeChange(ByteView message);
    bool SignUp(ByteView payload);
    bool StartAuthentication(ByteView clientFirst);
    bool RefuseCredentials();
    // False when it did not go out: the exchange is over then.
    bool Reply(AccountStatus status, std::int32_t value = 0, ByteView payload = {});
    void End();

    IAccountHost& m_host;
    const ConnectionSource m_source;
    const std::chrono::milliseconds m_limit;
    Step m_step = Step::Opening;
    AccountAction m_action = AccountAction::SignIn;
    std::u16string m_strIp; // as the opening gave it
    Bytes m_received;
    std::unique_ptr<ScramServer> m_pScram;
    std::unique_ptr<Account> m_pAccount; // the account being authenticated
    std::u16string m_strTriedId; // the ID the client named
    std::optional<std::chrono::seconds> m_lockedFor;
    QTimer m_deadline;
};
