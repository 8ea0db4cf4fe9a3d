#include "chat_link.h"

#include "message_box.h"
#include "net_address.h"
#include "peer_address.h"
#include "post_to_thread.h"

#include <cerrno>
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
    Stop();
    if (m_worker.joinable())
        m_worker.join();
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
    {
        std::lock_guard lock(m_stateMutex);
        (m_bInviter ? m_listenSocket : m_socket) = std::move(socket);
    }
    m_worker = std::jthread([this](std::stop_token stop) { Run(stop); });
    return std::nullopt;
}

void ChatLink::Stop()
{
    // Asked first: a worker that the shutdown below wakes must find the
    // request, or it would take the shutdown for the peer closing.
    m_worker.request_stop(); // wakes the pauses
    m_bReady = false;
    std::lock_guard lock(m_stateMutex);
    m_bStopping = true;
    // Wakes the worker from accept, connect, recv, and a sender from send.
    m_listenSocket.Shutdown();
    m_socket.Shutdown();
}

UserEntry ChatLink::Peer() const
{
    std::lock_guard lock(m_stateMutex);
    return m_peer;
}

bool ChatLink::Send(const ChatRecordBytes& record)
{
    if (!m_bReady)
        return false;
    std::lock_guard lock(m_sendMutex);
    return m_socket.SendAll(record.data(), record.size());
}

void ChatLink::Run(std::stop_token stop)
{
    const Setup setup = m_bInviter ? AcceptInvitee(stop) : ConnectToInviter(stop);
    if (setup != Setup::Connected) {
        Post([this, setup] { emit ended(setup == Setup::Failed ? ChatEnd::NeverConnected : ChatEnd::Stopped); });
        return;
    }
    Post([this, self = m_self, peer = Peer()] { emit connected(self, peer); });
    const ChatEnd how = ReceiveLoop(stop);
    Post([this, how] { emit ended(how); });
}

ChatLink::Setup ChatLink::AcceptInvitee(std::stop_token stop)
{
    Socket accepted = m_listenSocket.Accept();
    const int error = LastSocketError();
    {
        std::lock_guard lock(m_stateMutex);
        if (m_bStopping)
            return Setup::Stopped;
        m_socket = std::move(accepted);
    }
    if (!m_socket.Valid()) {
        Post([this, error] { emit failed({"accept()", error}); });
        return Setup::Failed;
    }
    // From here a quit reaches the peer, even one that stalls in its hello.
    m_bReady = true;
    // A hello that cannot be read whole counts as all zero.
    ChatRecordBytes hello{};
    if (m_socket.RecvAll(hello.data(), hello.size()) != RecvStatus::Complete)
        hello.fill(0);
    const ChatRecord record = DecodeChatRecord(hello);
    const auto source = PeerAddressOf(m_socket);
    {
        std::lock_guard lock(m_stateMutex);
        // Files go back to where the connection came from.
        m_peer.ip = DialAddress(record.text, source);
        m_peer.port = record.code;
    }
    return stop.stop_requested() ? Setup::Stopped : Setup::Connected;
}

ChatLink::Setup ChatLink::ConnectToInviter(std::stop_token stop)
{
    using Clock = std::chrono::steady_clock;
    const sockaddr_in address = MakeAddress(m_peer.ip, OffsetPort(m_peer.port, CHAT_PORT_OFFSET));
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
        if (m_socket.Connect(address, left)) {
            const auto hello = EncodeChatRecord(m_self.ip, static_cast<std::uint16_t>(m_self.port));
            m_socket.SendAll(hello.data(), hello.size());
            m_bReady = true;
            return stop.stop_requested() ? Setup::Stopped : Setup::Connected;
        }
        error = LastSocketError();
        if (error != ECONNREFUSED || !Reconnectable(stop))
            break;
    }
    if (stop.stop_requested())
        return Setup::Stopped;
    Post([this, error] { emit failed({"connect()", error}); });
    return Setup::Failed;
}

// After a refused connect: a short pause, then a fresh socket (one whose
// connect failed is not used again). False when stopped or out of sockets.
bool ChatLink::Reconnectable(std::stop_token stop)
{
    {
        std::unique_lock lock(m_flowMutex);
        m_flow.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
    }
    if (stop.stop_requested())
        return false;
    std::lock_guard lock(m_stateMutex);
    if (m_bStopping)
        return false;
    m_socket = Socket::CreateTcp();
    return m_socket.Valid();
}

ChatEnd ChatLink::ReceiveLoop(std::stop_token stop)
{
    // One receive takes whatever has arrived, up to a batch; whole records
    // go to the window together, a partial one waits for its rest.
    std::vector<std::uint8_t> buffer(CHAT_BATCH_RECORDS * CHAT_RECORD_BYTES);
    std::size_t held = 0;
    for (;;) {
        const long n = m_socket.RecvSome(buffer.data() + held, buffer.size() - held);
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
    {
        // The only wait of the worker: while the window is behind, the peer
        // waits in TCP instead of the records piling up here. A stop ends it.
        std::unique_lock lock(m_flowMutex);
        if (!m_flow.wait(lock, stop, [this] { return m_nInFlight < CHAT_BATCHES_IN_FLIGHT; }))
            return false;
        ++m_nInFlight;
    }
    Post([this, records = std::move(batch)] {
        emit recordsArrived(records);
        BatchTaken();
    });
    batch = {};
    return true;
}

void ChatLink::BatchTaken()
{
    {
        std::lock_guard lock(m_flowMutex);
        --m_nInFlight;
    }
    m_flow.notify_all();
}
