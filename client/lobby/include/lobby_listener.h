#pragma once
// The client's lobby listener: one message per accepted connection, a user
// list from the server or a chat request from another client.

#include "invitation_slot.h"
#include "lobby_protocol.h"
#include "socket.h"
#include "user_list.h"

#include <QObject>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>

// The longest a sender may take over one message; one that stalls is dropped
// so that later lists and invitations still get through.
constexpr std::chrono::seconds LISTENER_CONNECTION_TIMEOUT{3};
// The most rows a server's registry holds: a larger count is not a list of
// this lobby, and its connection is dropped before any row is read.
constexpr std::int32_t MAX_LIST_ENTRIES = LOBBY_MAX_ENTRIES;

// Connections read at once; when more come, the oldest gives way.
constexpr std::size_t MAX_LISTENER_CONNECTIONS = 16;

enum class ListenerRead { More, Done, Bad };
// One receive of what the message in received still lacks. Done once the
// whole message is in received; Bad when the connection ended early, failed,
// announced more than MAX_LIST_ENTRIES entries or, without listsAllowed,
// began a user list (nothing past its code is read then).
ListenerRead ReadListenerPiece(Socket& connection, Bytes& received, bool listsAllowed = true);

// Reads one whole message before the deadline. nullopt when it ended early,
// stalled, failed or announced more than MAX_LIST_ENTRIES entries. Memory
// grows only with bytes that arrived, never with the count.
std::optional<ListenerMessage> ReadListenerMessage(Socket& connection,
                                                   std::chrono::steady_clock::time_point deadline);

// The rows a user list gives: in the order received, without this client's own
// entry (its LOGIN address and port) and without repeats.
CUserList BuildUserList(std::vector<UserEntry> users, std::u16string_view ownIp, std::int32_t ownPort);

// The listener of the list window. Its thread reads every connection side by
// side, one message each, as its bytes come and each within its own limit, so
// a stalled sender never holds up a list. A user list leaves as a queued
// signal and a chat request opens a chat window; the thread never waits for a
// window. Lists count only from the server (IsFromAddress), and only
// addresses of its last list may invite. Stop() asks the thread to stop,
// which shuts the listening socket down and wakes it, and the thread ends by
// itself. self is this client's entry as the server registered it: left out
// of lists, and handed to each invited chat window. server: the address
// LOGIN went to.
class CLobbyListener : public QObject {
    Q_OBJECT
public:
    CLobbyListener(Socket listenSocket, const UserEntry& self, in_addr server, QObject* parent = nullptr);
    ~CLobbyListener() override; // Stop(), then waits for the thread, which is short

    // Throws std::system_error when no thread can be started.
    void Start();
    void Stop();
    const UserEntry& Self() const { return m_self; }
    in_addr Server() const { return m_server; }
    InvitationSlots& Invitations() { return m_invitations; }
    InvitationSlots& InvitedChats() { return m_invitedChats; }

signals:
    // own: this client's own entry, when the list holds it.
    void usersArrived(CUserList users, std::optional<UserEntry> own);
    // An invitation was refused because MAX_PENDING_INVITATIONS wait already,
    // or MAX_INVITED_CHATS invited chats are open.
    void invitationRefused();
    // An invitation came from an address that no entry of the last list holds.
    void invitationFromStranger();

private:
    friend void LobbyListenerThread(CLobbyListener* listener, std::stop_token stop);
    void ReportAcceptFailure(std::stop_token stop);

    Socket m_listenSocket;
    const UserEntry m_self;
    const in_addr m_server;
    InvitationSlots m_invitations;
    InvitationSlots m_invitedChats{MAX_INVITED_CHATS};
    // Set while an "accept()" box is open: one at a time, as when the box waited.
    std::shared_ptr<std::atomic<bool>> m_bAcceptBoxOpen = std::make_shared<std::atomic<bool>>(false);
    std::jthread m_thread; // last: it ends before the members it uses
};

// Serves the listener's socket until it is stopped.
void LobbyListenerThread(CLobbyListener* listener, std::stop_token stop);
