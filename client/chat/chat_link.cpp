#include "chat_link.h"

#include "message_box.h"
#include "net_address.h"
#include "peer_address.h"
#include "post_to_thread.h"

#include <cerrno>
#include <memory>
#include <vector>

namespace {

// Ports come from the peer: add in unsigned arithmetic so that no value can overflow.
std::int32_t OffsetPort(std::int32_t port, std::int32_t offset)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(port) + static_cast<std::uint32_t>(offset));
}

} // namespace

ChatLink::ChatLink(bool bInviter, const UserEntry& self, const UserEntry& peer, QObject* parent)
    : QObject(parent), m_bInviter(bInviter), m_self(self), m_peer(peer)
{
}

ChatLink::~ChatLink()
{
    Stop(); // the worker's destructor then waits for it
}

template <typename Fn>
void ChatLink::Post(Fn fn)
{
    PostToWindowThread(this, std::move(fn));
}

std::optional<ChatFailure> ChatLink::Start()
{
    Socket socket = Socket::CreateTcp();
    if (!socket.Valid())
        FatalSocketError("socket()");
    if (m_bInviter) {
        // Two chats with one user in a row use the same port: let the second
        // bind past the first one's closed connections.
        socket.SetReuseAddress();
        // Every local address: the invitee may be on another machine.
        if (!socket.Bind(AnyAddress(OffsetPort(m_self.port, CHAT_PORT_OFFSET))))
            return ChatFailure{"bind()", LastSocketError()};
        if (!socket.Listen())
            return ChatFailure{"listen()", LastSocketError()};
    }
    if (m_bInviter)
        m_listenSocket = std::move(socket); // before the worker starts; read-only from then on
    m_worker = std::jthread([this, s = std::move(socket), peer = m_peer](std::stop_token stop) mutable {
        Run(stop, std::move(s), std::move(peer));
    });
    return std::nullopt;
}

void ChatLink::Stop()
{
    // The worker's sockets are shut down by its own stop callbacks.
    m_worker.request_stop();
    m_sendSocket.Close();
}

bool ChatLink::Send(const ChatRecordBytes& record)
{
    return m_sendSocket.Valid() && m_sendSocket.SendAll(record.data(), record.size());
}

void ChatLink::HandOver(const Socket& connection)
{
    auto own = std::make_shared<Socket>(connection.Duplicate());
    Post([this, own] {
        if (!m_worker.get_stop_token().stop_requested())
            m_sendSocket = std::move(*own);
    });
}

void ChatLink::Run(std::stop_token stop, Socket socket, UserEntry peer)
{
    Socket connection;
    const Setup setup = m_bInviter ? AcceptInvitee(stop, connection, peer)
                                   : ConnectToInviter(stop, std::move(socket), connection, peer);
    if (setup != Setup::Connected) {
        Post([this, setup] { emit ended(setup == Setup::Failed ? ChatEnd::NeverConnected : ChatEnd::Stopped); });
        return;
    }
    Post([this, peer] {
        m_peer = peer;
        emit connected(m_self, peer);
    });
    const ChatEnd how = ReceiveLoop(stop, connection);
    Post([this, how] { emit ended(how); });
}

ChatLink::Setup ChatLink::AcceptInvitee(std::stop_token stop, Socket& connection, UserEntry& peer)
{
    // The chat port can be worked out from the list: whoever is first there
    // is not the invited peer for that.
    const in_addr invited = MakeAddress(peer.ip, 0).sin_addr;
    int refused = 0;
    int error = 0;
    for (;;) {
        {
            const ShutdownOnStop wake(stop, m_listenSocket);
            connection = m_listenSocket.Accept();
        }
        error = LastSocketError();
        if (stop.stop_requested() || !connection.Valid())
            break;
        const auto source = PeerAddressOf(connection);
        if (source && IsFromAddress(*source, invited))
            break;
        ++refused;
        connection.Close();
    }
    if (refused > 0)
        Post([this, refused] { emit strangersRefused(refused); });
    if (stop.stop_requested())
        return Setup::Stopped;
    if (!connection.Valid()) {
        Post([this, error] { emit failed({"accept()", error}); });
        return Setup::Failed;
    }
    // From here a quit reaches the peer, even one that stalls in its hello.
    HandOver(connection);
    // A hello that cannot be read whole counts as all zero.
    ChatRecordBytes hello{};
    {
        const ShutdownOnStop wake(stop, connection);
        if (connection.RecvAll(hello.data(), hello.size()) != RecvStatus::Complete)
            hello.fill(0);
    }
    if (stop.stop_requested())
        return Setup::Stopped;
    const ChatRecord record = DecodeChatRecord(hello);
    // Files go back to where the connection came from.
    peer.ip = DialAddress(record.text, PeerAddressOf(connection));
    peer.port = record.code;
    return Setup::Connected;
}

ChatLink::Setup ChatLink::ConnectToInviter(std::stop_token stop, Socket socket, Socket& connection,
                                           const UserEntry& peer)
{
    using Clock = std::chrono::steady_clock;
    const sockaddr_in address = MakeAddress(peer.ip, OffsetPort(peer.port, CHAT_PORT_OFFSET));
    // The inviter opens its chat port only after its invitation has gone out,
    // so the first tries can be refused; a connect that takes longer than the
    // limit is not coming.
    const auto deadline = Clock::now() + CHAT_CONNECT_LIMIT;
    int error = ETIMEDOUT;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (stop.stop_requested())
            return Setup::Stopped;
        if (left.count() <= 0)
            break;
        bool connected = false;
        {
            const ShutdownOnStop wake(stop, socket);
            connected = socket.Connect(address, left, stop);
        }
        if (stop.stop_requested())
            return Setup::Stopped;
        if (connected) {
            const auto hello = EncodeChatRecord(m_self.ip, static_cast<std::uint16_t>(m_self.port));
            socket.SendAll(hello.data(), hello.size());
            connection = std::move(socket);
            HandOver(connection);
            return Setup::Connected;
        }
        error = LastSocketError();
        if (error != ECONNREFUSED)
            break;
        // After a refusal: a short pause, then a fresh socket (one whose
        // connect failed is not used again).
        if (!SleepFor(stop, std::chrono::milliseconds(100)))
            return Setup::Stopped;
        socket = Socket::CreateTcp();
        if (!socket.Valid())
            break;
    }
    Post([this, error] { emit failed({"connect()", error}); });
    return Setup::Failed;
}

ChatEnd ChatLink::ReceiveLoop(std::stop_token stop, Socket& connection)
{
    // Wakes the receive below, and a wait for the window in Deliver.
    const std::stop_callback wake(stop, [&connection, this] {
        connection.Shutdown();
        m_credits.release();
    });
    // One receive takes whatever has arrived, up to a batch; whole records
    // go to the window together, a partial one waits for its rest.
    std::vector<std::uint8_t> buffer(CHAT_BATCH_RECORDS * CHAT_RECORD_BYTES);
    std::size_t held = 0;
    for (;;) {
        const long n = connection.RecvSome(buffer.data() + held, buffer.size() - held);
        if (stop.stop_requested())
            return ChatEnd::Stopped;
        if (n <= 0)
            return n == 0 ? ChatEnd::Closed : ChatEnd::ReadFailed;
        held += static_cast<std::size_t>(n);
        ChatRecords batch;
        std::size_t at = 0;
        for (; held - at >= CHAT_RECORD_BYTES; at += CHAT_RECORD_BYTES) {
            ChatRecordBytes bytes;
            std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(at), CHAT_RECORD_BYTES, bytes.begin());
            ChatRecord record = DecodeChatRecord(bytes);
            if (IsEmptyChatRecord(record))
                continue;
            if (record.code != CHAT_QUIT && record.code != CHAT_FILE_OFFER && record.code != CHAT_FILE_ACCEPT) {
                batch.push_back(std::move(record));
                continue;
            }
            // A control record goes after the texts before it; nothing after a quit is read.
            if (!Deliver(batch, stop))
                return ChatEnd::Stopped;
            if (record.code == CHAT_QUIT)
                return ChatEnd::PeerQuit;
            if (record.code == CHAT_FILE_OFFER)
                Post([this] { emit fileOffered(); });
            else
                Post([this] { emit fileAccepted(); });
        }
        if (!Deliver(batch, stop))
            return ChatEnd::Stopped;
        std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(at), buffer.begin() + static_cast<std::ptrdiff_t>(held),
                  buffer.begin());
        held -= at;
    }
}

bool ChatLink::Deliver(ChatRecords& batch, std::stop_token stop)
{
    if (batch.isEmpty())
        return true;
    // The only wait of the worker: while the window is behind, the peer
    // waits in TCP instead of the records piling up here. A stop ends it.
    m_credits.acquire();
    if (stop.stop_requested())
        return false;
    Post([this, records = std::move(batch)] {
        emit recordsArrived(records);
        m_credits.release();
    });
    batch = {};
    return true;
}
