#pragma once
// The client's lobby listener: one message per accepted connection, a user
// list from the server or a chat request from another client.

#include "lobby_protocol.h"
#include "socket.h"
#include "user_list.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

// The longest a sender may take over one message; one that stalls is dropped
// so that later lists and invitations still get through.
constexpr std::chrono::seconds LISTENER_CONNECTION_TIMEOUT{3};
// Four times the ports of one address: a larger count is not a list of this
// lobby, and its connection is dropped before anything is read for it.
constexpr std::int32_t MAX_LIST_ENTRIES = 4 * 65536;

// Reads one whole message before the deadline. nullopt when it ended early,
// stalled, failed or announced more than MAX_LIST_ENTRIES entries. Memory
// grows only with bytes that arrived, never with the count.
std::optional<ListenerMessage> ReadListenerMessage(Socket& connection,
                                                   std::chrono::steady_clock::time_point deadline);

// The rows a user list gives: in the order received, without this client's own
// entry (its LOGIN address and port) and without repeats.
CUserList BuildUserList(std::vector<UserEntry> users, std::u16string_view ownIp, std::int32_t ownPort);

// The listener of the list window: its thread accepts one message per
// connection. A user list leaves as a queued signal and a chat request opens
// a chat window; the thread never waits for a window. Stop() shuts down the
// listening socket and the connection being read, and the thread ends by itself.
class CLobbyListener : public QObject {
    Q_OBJECT
public:
    explicit CLobbyListener(Socket listenSocket, QObject* parent = nullptr);
    ~CLobbyListener() override; // Stop(), then waits for the thread, which is short

    // Throws std::system_error when no thread can be started.
    void Start();
    void Stop();

signals:
    void usersArrived(CUserList users);

private:
    friend void LobbyListenerThread(CLobbyListener* listener, std::stop_token stop);
    // Registers the connection being read so that Stop() can cut it short;
    // false once stopping has begun.
    bool TrackConnection(Socket* connection);
    void ReportAcceptFailure(std::stop_token stop);

    std::mutex m_mutex; // guards the stopping flag and the tracked connection
    bool m_bStopping = false;
    Socket* m_pConnection = nullptr;
    Socket m_listenSocket;
    // Set while an "accept()" box is open: one at a time, as when the box waited.
    std::shared_ptr<std::atomic<bool>> m_bAcceptBoxOpen = std::make_shared<std::atomic<bool>>(false);
    std::condition_variable_any m_pause;
    std::jthread m_thread; // last: it ends before the members it uses
};

// Accept loop over the listener's socket until it is stopped.
void LobbyListenerThread(CLobbyListener* listener, std::stop_token stop);
