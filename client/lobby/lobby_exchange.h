#pragma once
// One short request to a lobby peer (the server, or another client's lobby
// listener) driven by the window thread's loop, never blocking it: connect,
// send, then read a reply of fixed size when one is expected, or hold a
// conversation of several messages that a reader leads. Each step has the
// same time limit. A message that takes long to make (a proof from a
// stretched password) is made on a worker meanwhile. Destroying the exchange
// abandons it and closes the connection, which is how a Cancel stops it; it
// never waits for that worker.

#include "socket.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
class WorkerJob;

// The time each step of a lobby request gets.
constexpr std::chrono::seconds LOBBY_REQUEST_LIMIT{5};

struct ExchangeResult {
    bool ok = false;
    Bytes reply;         // the whole reply, when one was expected; a conversation's last
    bool bAnswered = false; // any byte of a reply arrived
    int error = 0;       // the system's error number when not ok
    const char* failedCall = nullptr; // "connect()", "send()" or "recv()"
};

class LobbyExchange : public QObject {
    Q_OBJECT
public:
    // Builds the request once the connection stands (LOGIN names the
    // address the connection leaves from).
    using RequestBuilder = std::function<Bytes(const Socket& connected)>;

    // What a conversation's reader makes of the reply bytes so far.
    struct ReplyRead {
        // SendMade: make the next message with make, on a worker, then send it.
        enum class Kind { NeedMore, Done, SendNext, SendMade, Bad };
        Kind kind = Kind::NeedMore;
        std::size_t consumed = 0; // bytes of the reply it took (SendNext, SendMade)
        Bytes next;               // what to send then
        // nullopt ends the exchange as a bad reply would.
        std::function<std::optional<Bytes>()> make;
    };
    using ReplyReader = std::function<ReplyRead(ByteView received)>;
    // Largest reply a conversation reads before its reader must have decided.
    static constexpr std::size_t CONVERSATION_REPLY_MAX = 2048;

    // socket: a fresh TCP socket, possibly bound already (LOGIN leaves from
    // its listener's port). replyBytes 0: nothing is read after the send.
    LobbyExchange(Socket socket, const sockaddr_in& to, RequestBuilder request, std::size_t replyBytes,
                  QObject* parent = nullptr,
                  std::chrono::milliseconds limit = LOBBY_REQUEST_LIMIT);
    // A conversation: after each reply the reader says whether to wait for
    // more, send the next message, or stop; Done and Bad end the exchange.
    LobbyExchange(Socket socket, const sockaddr_in& to, RequestBuilder request, ReplyReader reader,
                  QObject* parent = nullptr, std::chrono::milliseconds limit = LOBBY_REQUEST_LIMIT);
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
    void MakeNext(std::function<std::optional<Bytes>()> make);
    void Fail(const char* call, int error);
    void Finish(ExchangeResult result);
    void Watch(bool forWriting);
    void DropNotifier();

    Socket m_socket;
    const sockaddr_in m_to;
    RequestBuilder m_buildRequest;
    ReplyReader m_reader; // empty: nothing is read after the send
    const std::chrono::milliseconds m_limit;

    enum class Step { Idle, Connecting, Sending, Receiving, Making, Done };
    Step m_step = Step::Idle;
    Bytes m_pending;  // request bytes not yet sent
    Bytes m_reply;
    bool m_bAnswered = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unique_ptr<WorkerJob> m_making; // while the next message is made
    QTimer m_timer;
};

Q_DECLARE_METATYPE(ExchangeResult)
