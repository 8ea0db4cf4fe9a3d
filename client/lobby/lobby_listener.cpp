#include "lobby_listener.h"

#include "chat_opening.h"
#include "invitation_slot.h"
#include "message_box.h"
#include "net_address.h"
#include "peer_address.h"
#include "post_to_thread.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <poll.h>
#include <tuple>

namespace {

using Clock = std::chrono::steady_clock;

// Bytes the message needs in all, as far as its header tells; nullopt for a
// list that announces too many entries, or any list when none is allowed.
std::optional<std::int64_t> NeededBytes(ByteView received, bool listsAllowed)
{
    if (received.size() >= CODE_BYTES && GetInt32(received.data()) == LOBBY_USER_LIST && !listsAllowed)
        return std::nullopt;
    if (const auto size = ListenerMessageSize(received)) {
        if (GetInt32(received.data()) == LOBBY_USER_LIST
            && GetInt32(received.data() + CODE_BYTES) > MAX_LIST_ENTRIES)
            return std::nullopt;
        return *size;
    }
    return static_cast<std::int64_t>(received.size() < CODE_BYTES ? CODE_BYTES : USER_LIST_HEADER_BYTES);
}

// The entries of the last list the server pushed, own entry included: only
// their addresses may invite. Read and written by the listener's thread alone.
using KnownEntries = std::vector<UserEntry>;

// Where a connection came from.
struct Source {
    std::optional<in_addr> address;
    std::optional<std::uint16_t> port;
};

bool IsKnown(const KnownEntries& known, const Source& source)
{
    if (!source.address)
        return false;
    const std::u16string text = DottedQuadText(*source.address);
    return std::any_of(known.begin(), known.end(), [&](const UserEntry& e) { return e.ip == text; });
}

// The inviter's names: it sends from its lobby port, so its row is the one at
// the connection's source address and port. None when no row is (an inviter
// that sends from elsewhere): the chat then names it by address.
void NameInviter(UserEntry& peer, const KnownEntries& known, const Source& source)
{
    peer.id.clear();
    peer.nickname.clear();
    if (!source.address || !source.port)
        return;
    const std::u16string text = DottedQuadText(*source.address);
    const auto row = std::find_if(known.begin(), known.end(), [&](const UserEntry& e) {
        return e.ip == text && e.port == *source.port;
    });
    if (row != known.end()) {
        peer.id = row->id;
        peer.nickname = row->nickname;
    }
}

void HandleMessage(CLobbyListener* listener, ListenerMessage message, const Source& source, KnownEntries& known)
{
    switch (message.code) {
    case LOBBY_USER_LIST: {
        known = message.users;
        const UserEntry& self = listener->Self();
        const auto ownRow = std::find_if(known.begin(), known.end(),
                                         [&](const UserEntry& e) { return IsOwnEntry(e, self.ip, self.port); });
        std::optional<UserEntry> own;
        if (ownRow != known.end())
            own = *ownRow;
        CUserList users = BuildUserList(std::move(message.users), self.ip, self.port);
        PostToWindowThread(listener, [listener, users = std::move(users), own = std::move(own)] {
            emit listener->usersArrived(users, own);
        });
        break;
    }
    case LOBBY_CHAT_REQUEST: {
        // A machine outside the lobby opens no window.
        if (!IsKnown(known, source)) {
            PostToWindowThread(listener, [listener] { emit listener->invitationFromStranger(); });
            break;
        }
        // A flood of invitations opens no flood of windows, nor of chats.
        auto chat = listener->InvitedChats().Take();
        auto waiting = chat ? listener->Invitations().Take() : std::nullopt;
        if (!waiting) {
            PostToWindowThread(listener, [listener] { emit listener->invitationRefused(); });
            break;
        }
        // The request names the invitee; the inviter is where it came from.
        UserEntry peer = message.request;
        peer.ip = DialAddress(peer.ip, source.address);
        NameInviter(peer, known, source);
        StartChatWindow(CHAT_ROLE_INVITEE, listener->Self(), peer, {std::move(*waiting), std::move(*chat)});
        break;
    }
    default:
        break; // other codes end the exchange and change nothing
    }
}

} // namespace

ListenerRead ReadListenerPiece(Socket& connection, Bytes& received, bool listsAllowed)
{
    const auto needed = NeededBytes(received, listsAllowed);
    if (!needed)
        return ListenerRead::Bad;
    const auto missing = *needed - static_cast<std::int64_t>(received.size());
    if (missing <= 0)
        return ListenerRead::Done;
    std::array<std::uint8_t, 64 * 1024> chunk;
    // Never past this message: a connection carries one.
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(missing, chunk.size()));
    const long n = connection.RecvSome(chunk.data(), want);
    if (n <= 0)
        return ListenerRead::Bad;
    received.insert(received.end(), chunk.begin(), chunk.begin() + n);
    const auto now = NeededBytes(received, listsAllowed);
    if (!now)
        return ListenerRead::Bad;
    return *now <= static_cast<std::int64_t>(received.size()) ? ListenerRead::Done : ListenerRead::More;
}

std::optional<ListenerMessage> ReadListenerMessage(Socket& connection, Clock::time_point deadline)
{
    Bytes received;
    for (;;) {
        if (!connection.WaitReadable(deadline))
            return std::nullopt;
        switch (ReadListenerPiece(connection, received)) {
        case ListenerRead::Done:
            return DecodeListenerMessage(received);
        case ListenerRead::Bad:
            return std::nullopt;
        case ListenerRead::More:
            break;
        }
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

CLobbyListener::CLobbyListener(Socket listenSocket, const UserEntry& self, in_addr server, QObject* parent)
    : QObject(parent), m_listenSocket(std::move(listenSocket)), m_self(self), m_server(server)
{
}

CLobbyListener::~CLobbyListener()
{
    Stop(); // the thread's destructor then waits for it
}

void CLobbyListener::Start()
{
    m_thread = std::jthread([this](std::stop_token stop) { LobbyListenerThread(this, stop); });
}

void CLobbyListener::Stop()
{
    // The thread's stop callback shuts the listening socket down; the
    // descriptor stays open until this object goes.
    m_thread.request_stop();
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
    (void)SleepFor(stop, std::chrono::milliseconds(100));
}

namespace {

// One connection being read; it is dropped at its deadline. Only one from
// the server may carry a list: any other machine could push one naming
// whom it likes at its own address.
struct OpenConnection {
    Socket socket;
    Bytes received;
    Clock::time_point deadline;
    bool fromServer = false;
};

int PollTimeout(const std::vector<OpenConnection>& open)
{
    if (open.empty())
        return -1;
    auto first = open.front().deadline;
    for (const OpenConnection& c : open)
        first = std::min(first, c.deadline);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first - Clock::now()).count();
    return static_cast<int>(std::clamp<std::int64_t>(left + 1, 0, 60000));
}

// Reads what arrived on each ready connection; keeps those still within their
// limit and not yet whole, and acts on each message that is whole.
void ServeConnections(CLobbyListener* listener, std::vector<OpenConnection>& open, const std::vector<pollfd>& fds,
                      KnownEntries& known, std::stop_token stop)
{
    const Clock::time_point now = Clock::now();
    std::vector<OpenConnection> next;
    for (std::size_t i = 0; i < open.size(); ++i) {
        OpenConnection& c = open[i];
        if (fds[i + 1].revents == 0) {
            if (now < c.deadline)
                next.push_back(std::move(c));
            continue;
        }
        switch (ReadListenerPiece(c.socket, c.received, c.fromServer)) {
        case ListenerRead::More:
            next.push_back(std::move(c));
            break;
        case ListenerRead::Done:
            // Acted on before the connection closes, as a sender may expect.
            if (auto message = DecodeListenerMessage(c.received); message && !stop.stop_requested())
                HandleMessage(listener, std::move(*message), {PeerAddressOf(c.socket), c.socket.PeerPort()}, known);
            break;
        case ListenerRead::Bad:
            break;
        }
    }
    open = std::move(next);
}

} // namespace

void LobbyListenerThread(CLobbyListener* listener, std::stop_token stop)
{
    Socket& listening = listener->m_listenSocket;
    // Wakes the poll below.
    const ShutdownOnStop wake(stop, listening);
    listening.SetNonBlocking();
    std::vector<OpenConnection> open;
    std::vector<pollfd> fds;
    KnownEntries known;
    while (!stop.stop_requested()) {
        fds.assign(1, pollfd{listening.Fd(), POLLIN, 0});
        for (const OpenConnection& c : open)
            fds.push_back(pollfd{c.socket.Fd(), POLLIN, 0});
        const int ready = ::poll(fds.data(), fds.size(), PollTimeout(open));
        if (stop.stop_requested())
            break;
        if (ready < 0 && errno != EINTR)
            break;
        ServeConnections(listener, open, fds, known, stop);
        if (fds[0].revents == 0)
            continue;
        // Takes every connection that waits. When all places are taken, the one
        // nearest its deadline gives way, one from another machine before the
        // server's: stalled senders cannot keep the server out.
        for (;;) {
            Socket connection = listening.Accept();
            if (!connection.Valid()) {
                const int error = LastSocketError();
                if (error != EAGAIN && error != EWOULDBLOCK && !stop.stop_requested())
                    listener->ReportAcceptFailure(stop);
                break;
            }
            const auto source = PeerAddressOf(connection);
            const bool fromServer = source && IsFromAddress(*source, listener->Server());
            if (open.size() >= MAX_LISTENER_CONNECTIONS)
                open.erase(std::min_element(open.begin(), open.end(), [](const auto& a, const auto& b) {
                    return std::tie(a.fromServer, a.deadline) < std::tie(b.fromServer, b.deadline);
                }));
            open.push_back({std::move(connection), {}, Clock::now() + LISTENER_CONNECTION_TIMEOUT, fromServer});
        }
    }
}
