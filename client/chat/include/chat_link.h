#pragma once
// The chat connection of one chat window, without the window: the inviter
// listens and accepts the invited peer's address alone (any other is closed
// unread, and the wait goes on), the invitee connects; then the hello, the
// receive loop and the sending of records, until the connection ends.
//
// The link lives on the GUI thread; its one worker (a std::jthread) waits for
// the peer and reads, and owns the sockets it blocks on. The worker never
// waits for the window: everything it learns leaves as a queued signal, in
// the order it happened. Stop() asks the worker to stop, which shuts its
// sockets down and wakes it from accept, connect or recv, and the worker
// ends by itself. The window sends on a descriptor of its own; all the two
// threads share is the count of batches on their way to the window.

#include "chat_end.h"
#include "chat_record.h"
#include "lobby_protocol.h"
#include "socket.h"

#include <QList>
#include <QObject>
#include <chrono>
#include <optional>
#include <semaphore>
#include <stop_token>
#include <thread>

// How long the invited side keeps trying to reach the inviter's chat port.
constexpr std::chrono::seconds CHAT_CONNECT_LIMIT{30};
// The most records one batch carries, and the most batches on their way to
// the window before the worker stops reading (the peer then waits in TCP).
constexpr int CHAT_BATCH_RECORDS = 512;
constexpr int CHAT_BATCHES_IN_FLIGHT = 4;

// A socket call that failed: its name as the error box's caption, and the
// system's error number.
struct ChatFailure {
    const char* call = "";
    int error = 0;
};

using ChatRecords = QList<ChatRecord>;

class ChatLink : public QObject {
    Q_OBJECT
public:
    // self and peer: the addresses and base ports the chat was opened with.
    ChatLink(bool bInviter, const UserEntry& self, const UserEntry& peer, QObject* parent = nullptr);
    ~ChatLink() override; // stops the worker and waits for it, which is short

    // Inviter: binds and listens on its chat port, which can fail (the value
    // says how; nothing is started then). Both roles: starts the worker.
    // A socket that cannot be created ends the process (FatalSocketError).
    [[nodiscard]] std::optional<ChatFailure> Start();
    // Sends one record once the connection is up; false before, after Stop or
    // when sending fails.
    bool Send(const ChatRecordBytes& record);
    bool Send(std::u16string_view text, std::uint16_t code) { return Send(EncodeChatRecord(text, code)); }
    void Stop();

    UserEntry Self() const { return m_self; }
    // The inviter's peer is replaced by what the invitee's hello announces,
    // its address by where the connection came from when the two disagree,
    // as connected() reports it.
    UserEntry Peer() const { return m_peer; }

signals:
    // accept() or connect() failed; ended(NeverConnected) follows.
    void failed(ChatFailure failure);
    // Once the inviter's wait is over: how many connections from other
    // addresses it closed unread (never 0).
    void strangersRefused(int count);
    // The hello has passed: the addresses to show. Records can be sent.
    void connected(UserEntry self, UserEntry peer);
    // Text records in arrival order; empty records are left out.
    void recordsArrived(ChatRecords records);
    void fileOffered();
    void fileAccepted();
    void ended(ChatEnd how);

private:
    enum class Setup { Connected, Failed, Stopped };
    void Run(std::stop_token stop, Socket socket, UserEntry peer);
    Setup AcceptInvitee(std::stop_token stop, Socket& connection, UserEntry& peer);
    Setup ConnectToInviter(std::stop_token stop, Socket socket, Socket& connection, const UserEntry& peer);
    ChatEnd ReceiveLoop(std::stop_token stop, Socket& connection);
    // Hands a batch to the window, waiting first while too many are on their way.
    bool Deliver(ChatRecords& batch, std::stop_token stop);
    // The window's own descriptor of the connection, for Send.
    void HandOver(const Socket& connection);
    // Posts fn to run on the link's thread, after everything posted before.
    template <typename Fn>
    void Post(Fn fn);

    const bool m_bInviter;
    const UserEntry m_self;
    // The inviter's chat port, held until the link goes, so that a second chat
    // with the same user finds it taken.
    Socket m_listenSocket;

    // The window's: the worker has copies of its own.
    UserEntry m_peer;
    Socket m_sendSocket; // valid from the connection's start until Stop

    // Batches the window may still be handed: it gives one back per batch it
    // took, and the stop gives one, so that a waiting worker wakes.
    std::counting_semaphore<> m_credits{CHAT_BATCHES_IN_FLIGHT};

    std::jthread m_worker; // last: it ends before the members it uses
};

Q_DECLARE_METATYPE(ChatFailure)
Q_DECLARE_METATYPE(ChatEnd)
