#pragma once
// One short request to a lobby peer (the server, or another client's lobby
// listener) driven by the window thread's loop, never blocking it: connect,
// send, then read a reply of fixed size when one is expected. Each step has
// the same time limit. Destroying the exchange abandons it and closes the
// connection, which is how a Cancel stops it.

#include "socket.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>

class QSocketNotifier;

// The time each step of a lobby request gets.
constexpr std::chrono::seconds LOBBY_REQUEST_LIMIT{5};

struct ExchangeResult {
    bool ok = false;
    Bytes reply;         // the whole reply, when one was expected
    int error = 0;       // the system's error number when not ok
    const char* failedCall = nullptr; // "connect()", "send()" or "recv()"
};

class LobbyExchange : public QObject {
    Q_OBJECT
public:
    // Builds the request once the connection stands (LOGIN names the
    // address the connection leaves from).
    using RequestBuilder = std::function<Bytes(const Socket& connected)>;

    // socket: a fresh TCP socket, possibly bound already (LOGIN leaves from
    // its listener's port). replyBytes 0: nothing is read after the send.
    LobbyExchange(Socket socket, const sockaddr_in& to, RequestBuilder request, std::size_t replyBytes,
                  QObject* parent = nullptr,
                  std::chrono::milliseconds limit = LOBBY_REQUEST_LIMIT);
    ~LobbyExchange() override;

    // Starts the exchange; finished() follows once, on this thread, and never
    // from inside Start().
    void Start();

signals:
    void finished(const ExchangeResult& result);

private:
    void OnWritable();
    void OnReadable();
    void SendPending();
    void Fail(const char* call, int error);
    void Finish(ExchangeResult result);
    void Watch(bool forWriting);
    void DropNotifier();

    Socket m_socket;
    const sockaddr_in m_to;
    RequestBuilder m_buildRequest;
    const std::size_t m_replyBytes;
    const std::chrono::milliseconds m_limit;

    enum class Step { Idle, Connecting, Sending, Receiving, Done };
    Step m_step = Step::Idle;
    Bytes m_pending;  // request bytes not yet sent
    Bytes m_reply;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QTimer m_timer;
};

Q_DECLARE_METATYPE(ExchangeResult)
