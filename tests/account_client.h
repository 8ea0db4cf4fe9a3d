#pragma once
// A client of the account exchange driven from the test's thread: every wait
// processes events, so a server on this thread keeps running.

#include "account_protocol.h"
#include "lobby_protocol.h"
#include "scram.h"
#include "socket.h"

#include <chrono>
#include <netinet/in.h>
#include <optional>
#include <string>

// The server's last reply of an exchange, and how it ended.
struct AccountAnswer {
    std::optional<AccountReply> reply; // none when the server closed without one
    bool bProved = false;             // the server's SCRAM proof held
    std::uint16_t sourcePort = 0;     // the port the exchange left from
};

class AccountClient {
public:
    // source: a loopback address its connections leave from (a stranger
    // on this machine when not 127.0.0.1).
    AccountClient(std::uint16_t serverPort, std::u16string source)
        : m_serverPort(serverPort), m_source(std::move(source))
    {
    }
    // A server on another machine gets connections from every local
    // address, as a client there makes them.
    explicit AccountClient(std::uint16_t serverPort, in_addr server = {htonl(INADDR_LOOPBACK)})
        : m_serverPort(serverPort), m_server(server)
    {
    }
    // How long one exchange may take before the client gives up.
    void SetTimeLimit(std::chrono::milliseconds limit) { m_limit = limit; }

    AccountAnswer SignUp(const std::u16string& id, const std::u16string& nickname, const std::string& password);
    // From a lobby listener of its own (as Talvane does), so that the lists
    // pushed after it reach ListenerPort().
    AccountAnswer SignIn(const std::string& id, const std::string& password, const std::u16string& ip = u"127.0.0.1");
    AccountAnswer Change(const std::string& id, const std::string& password, const ChangeRecord& change);

    std::uint16_t ListenerPort() const { return m_listenPort; }
    // The next list pushed to the listener; nullopt when none came.
    std::optional<std::vector<UserEntry>> ReceivePush();

private:
    Socket Connect(bool bFromListener);

    const std::uint16_t m_serverPort;
    const std::u16string m_source;
    const in_addr m_server{htonl(INADDR_LOOPBACK)};
    std::chrono::milliseconds m_limit{10000};
    Socket m_listener;
    std::uint16_t m_listenPort = 0;
};

// Sends the bytes and waits for one whole reply (or the end of the connection).
std::optional<AccountReply> SendAndRead(Socket& socket, const Bytes& bytes,
                                        std::chrono::milliseconds limit = std::chrono::seconds(10));
VerifierFields VerifierFor(const std::string& password);
