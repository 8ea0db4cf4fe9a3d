#include "lobby_listener.h"

#include "chat_start.h"
#include "lobby_state.h"
#include "message_box.h"
#include "net_address.h"
#include "peer_address.h"
#include "post_to_thread.h"

#include <array>
#include <cerrno>
#include <poll.h>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes the message needs in all, as far as its header tells; nullopt for a
// list that announces too many entries.
std::optional<std::int64_t> NeededBytes(ByteView received)
{
    if (const auto size = ListenerMessageSize(received)) {
        if (GetInt32(received.data()) == LOBBY_USER_LIST
            && GetInt32(received.data() + CODE_BYTES) > MAX_LIST_ENTRIES)
            return std::nullopt;
        return *size;
    }
    return static_cast<std::int64_t>(received.size() < CODE_BYTES ? CODE_BYTES : USER_LIST_HEADER_BYTES);
}

bool WaitReadable(const Socket& connection, Clock::time_point deadline)
{
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{connection.Fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready > 0)
            return true;
        if (ready < 0 && errno != EINTR)
            return false;
    }
}

void HandleMessage(CLobbyListener* listener, ListenerMessage message, std::optional<in_addr> source)
{
    switch (message.code) {
    case LOBBY_USER_LIST: {
        CUserList users = BuildUserList(std::move(message.users), SelfInfo.Get().ip, g_loginPort.load());
        PostToWindowThread(listener, [listener, users = std::move(users)] { emit listener->usersArrived(users); });
        break;
    }
    case LOBBY_CHAT_REQUEST:
        // The request names the invitee; the inviter is where it came from.
        message.request.ip = DialAddress(message.request.ip, source);
        SetPeerInfo(message.request);
        StartChatWindow(CHAT_ROLE_INVITEE);
        break;
    default:
        break; // other codes end the exchange and change nothing
    }
}

} // namespace

std::optional<ListenerMessage> ReadListenerMessage(Socket& connection, Clock::time_point deadline)
{
    Bytes received;
    std::array<std::uint8_t, 64 * 1024> chunk;
    for (;;) {
        const auto needed = NeededBytes(received);
        if (!needed)
            return std::nullopt;
        const auto missing = *needed - static_cast<std::int64_t>(received.size());
        if (missing <= 0)
            return DecodeListenerMessage(received);
        if (!WaitReadable(connection, deadline))
            return std::nullopt;
        // Never past this message: a connection carries one.
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(missing, chunk.size()));
        const long n = connection.RecvSome(chunk.data(), want);
        if (n <= 0)
            return std::nullopt;
        received.insert(received.end(), chunk.begin(), chunk.begin() + n);
    }
}

CUserList BuildUserList(std::vector<UserEntry> users, std::u16string_view ownIp, std::int32_t ownPort)
{
    CUserList list;
    for (UserEntry& user : users) {
        if (!IsOwnEntry(user, ownIp, ownPort))
            list.AddUser(std::move(user));
    }
    return list;
}

CLobbyListener::CLobbyListener(Socket listenSocket, QObject* parent)
    : QObject(parent), m_listenSocket(std::move(listenSocket))
{
}

CLobbyListener::~CLobbyListener()
{
    Stop();
    if (m_thread.joinable())
        m_thread.join();
}

void CLobbyListener::Start()
{
    m_thread = std::jthread([this](std::stop_token stop) { LobbyListenerThread(this, stop); });
}

void CLobbyListener::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_bStopping = true;
        m_listenSocket.Shutdown();
        if (m_pConnection)
            m_pConnection->Shutdown();
    }
    m_thread.request_stop();
}

bool CLobbyListener::TrackConnection(Socket* connection)
{
    std::lock_guard lock(m_mutex);
    if (connection && m_bStopping)
        return false;
    m_pConnection = connection;
    return true;
}

void CLobbyListener::ReportAcceptFailure(std::stop_token stop)
{
    if (!m_bAcceptBoxOpen->exchange(true)) {
        // The box shows on the GUI thread; this thread goes on accepting.
        PostToWindowThread(this, [open = m_bAcceptBoxOpen, error = LastSocketError()] {
            ShowSocketError("accept()", error);
            *open = false;
        });
    }
    // A failure that repeats at once (no descriptors left) must not spin.
    std::mutex pauseMutex;
    std::unique_lock lock(pauseMutex);
    m_pause.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
}

void LobbyListenerThread(CLobbyListener* listener, std::stop_token stop)
{
    while (!stop.stop_requested()) {
        Socket connection = listener->m_listenSocket.Accept();
        if (stop.stop_requested())
            break;
        if (!connection.Valid()) {
            listener->ReportAcceptFailure(stop);
            continue;
        }
        if (!listener->TrackConnection(&connection))
            break;
        auto message = ReadListenerMessage(connection, Clock::now() + LISTENER_CONNECTION_TIMEOUT);
        if (message && !stop.stop_requested())
            HandleMessage(listener, std::move(*message), PeerAddressOf(connection));
        listener->TrackConnection(nullptr);
    }
}
