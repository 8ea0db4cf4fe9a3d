/*
 * Plays the client in the account exchanges: one round for a sign-up, two for a sign-in and three
 * for a change of account. Each exchange opens its own connection through Connect and gives its
 * messages to SendAndRead; a missing or unexpected reply ends it early with what was gathered so
 * far. A sign-in also leaves a listener open on the port it connected from, and ReceivePush takes
 * a user list from there, so SignIn has to come first.
 */
#include "account_client.h"

#include "lobby_protocol.h"
#include "net_address.h"
#include "server_fake_client.h"
#include "test_support.h"

#include <algorithm>
#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;

// What is left until the deadline, never below nothing.
std::chrono::milliseconds Left(Clock::time_point deadline)
{
    return std::max(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()),
                    std::chrono::milliseconds(0));
}

} // namespace

// Gives nullopt when sending fails, the reply is malformed, the connection ends too early or the
// limit runs out. Empty bytes send nothing and only wait for a reply.
std::optional<AccountReply> SendAndRead(Socket& socket, const Bytes& bytes, std::chrono::milliseconds limit)
{
    if (!bytes.empty() && !socket.SendAll(bytes))
        return std::nullopt;
    // A receive that blocked inside the callback would keep WaitUntil from processing events, and
    // a server on this thread could never answer.
    socket.SetNonBlocking();
    Bytes received;
    std::optional<AccountReply> reply;
    WaitUntil([&] {
        std::uint8_t chunk[4096];
        for (;;) {
            const long n = socket.RecvSome(chunk, sizeof chunk);
            if (n > 0) {
                received.insert(received.end(), chunk, chunk + n);
                // A reply may arrive in pieces, so everything received so far is decoded again
                // after each chunk. A malformed one ends the wait with reply still empty.
                const auto parsed = DecodeAccountReply(received);
                if (parsed.status == ParseStatus::Ok)
                    reply = parsed.value;
                if (parsed.status != ParseStatus::Incomplete)
                    return true;
                continue;
            }
            // 0 is the end of the connection. Of the errors, only EAGAIN and EWOULDBLOCK mean that
            // nothing has arrived yet, and the wait goes on.
            return n == 0 || (LastSocketError() != EAGAIN && LastSocketError() != EWOULDBLOCK);
        }
    }, limit);
    return reply;
}

VerifierFields VerifierFor(const std::string& password)
{
    const auto v = MakeScramVerifier(SecretString(password));
    VerifierFields fields;
    if (!v)
        return fields;
    fields.iterations = v->iterations;
    std::copy(v->salt.begin(), v->salt.end(), fields.salt.begin());
    fields.storedKey = v->storedKey;
    fields.serverKey = v->serverKey;
    return fields;
}

Socket AccountClient::Connect(bool bFromListener)
{
    const bool bLoopback = m_server.s_addr == htonl(INADDR_LOOPBACK);
    const auto local = [&](std::uint16_t port) {
        if (!m_source.empty())
            return MakeAddress(m_source, port);
        return bLoopback ? LoopbackAddress(port) : AnyAddress(port);
    };
    Socket s = Socket::CreateTcp();
    // The system picks the listener's port, and the outgoing socket is then bound to the same one.
    // Both sockets need SetSharedPort before Bind, or the second bind would find the port taken.
    if (bFromListener) {
        m_listener = Socket::CreateTcp();
        m_listener.SetSharedPort();
        m_listener.Bind(local(0));
        m_listener.Listen();
        m_listener.SetNonBlocking();
        m_listenPort = m_listener.LocalPort().value_or(0);
        s.SetSharedPort();
        s.Bind(local(m_listenPort));
    } else if (!m_source.empty()) {
        s.Bind(MakeAddress(m_source, 0));
    }
    sockaddr_in server = LoopbackAddress(m_serverPort);
    server.sin_addr = m_server;
    s.Connect(server);
    return s;
}

AccountAnswer AccountClient::SignUp(const std::u16string& id, const std::u16string& nickname, const std::string& password)
{
    Socket s = Connect(false);
    const SignUpRecord record{id, nickname, VerifierFor(password)};
    AccountAnswer answer;
    answer.reply = SendAndRead(s, EncodeAccountOpening(AccountAction::SignUp, u"", EncodeSignUp(record)), m_limit);
    return answer;
}

AccountAnswer AccountClient::SignIn(const std::string& id, const std::string& password, const std::u16string& ip)
{
    // One deadline covers both rounds: with a limit of 10000 ms and a first reply after 3000 ms,
    // the second round has about 7000 ms left.
    const auto deadline = Clock::now() + m_limit;
    Socket s = Connect(true);
    AccountAnswer answer;
    answer.sourcePort = s.LocalPort().value_or(0);
    ScramClient scram(id, SecretString(password));
    const auto first = scram.First();
    if (!first)
        return answer;
    answer.reply = SendAndRead(s, EncodeAccountOpening(AccountAction::SignIn, ip, BytesOf(*first)), Left(deadline));
    if (!answer.reply || answer.reply->status != AccountStatus::Continue)
        return answer;
    const auto final = scram.Final(TextOf(answer.reply->payload));
    if (!final)
        return answer;
    answer.reply = SendAndRead(s, EncodeAccountFrame(BytesOf(*final)), Left(deadline));
    // Only the Ok reply carries the server's proof here, so bProved stays false after a refusal.
    if (answer.reply && answer.reply->status == AccountStatus::Ok)
        answer.bProved = scram.VerifyServer(TextOf(answer.reply->payload));
    return answer;
}

AccountAnswer AccountClient::Change(const std::string& id, const std::string& password, const ChangeRecord& change)
{
    Socket s = Connect(false);
    AccountAnswer answer;
    ScramClient scram(id, SecretString(password));
    const auto first = scram.First();
    answer.reply = SendAndRead(s, EncodeAccountOpening(AccountAction::Change, u"", BytesOf(first.value_or(""))));
    if (!answer.reply || answer.reply->status != AccountStatus::Continue)
        return answer;
    const auto final = scram.Final(TextOf(answer.reply->payload));
    answer.reply = SendAndRead(s, EncodeAccountFrame(BytesOf(final.value_or(""))));
    if (!answer.reply || answer.reply->status != AccountStatus::Continue)
        return answer;
    // Unlike in SignIn, the proof comes with a Continue, before the change is sent. The reply
    // after it is the verdict on the change itself.
    answer.bProved = scram.VerifyServer(TextOf(answer.reply->payload));
    answer.reply = SendAndRead(s, EncodeAccountFrame(EncodeChange(change)));
    return answer;
}

std::optional<std::vector<UserEntry>> AccountClient::ReceivePush()
{
    Socket pushed;
    // The listener does not block, so Accept gives an invalid socket while nobody has connected,
    // and the wait goes round again.
    if (!WaitUntil([&] { return (pushed = m_listener.Accept()).Valid(); }))
        return std::nullopt;
    const auto bytes = ReadUntilClosed(pushed);
    if (!bytes)
        return std::nullopt;
    const auto message = DecodeListenerMessage(*bytes);
    if (!message || message->code != LOBBY_USER_LIST)
        return std::nullopt;
    return message->users;
}
