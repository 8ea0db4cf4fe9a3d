// A registered user of the real server that a real Talvane invites twice,
// and that answers both invitations badly:
//   1. its first connection to the inviter's chat port sends two bytes and
//      stalls, then 199 more connections flood the port; it waits for the
//      quit record the inviter's "종료" sends on the stalled connection;
//   2. its hello has no terminator, then come a record with a code no skin
//      has, random bytes, a greeting and a quit.
// Every step is a line on standard output; the exit code is 0 when all went.
// With --inviter PORT it plays an inviter instead: it listens on 127.0.0.1 at
// PORT + 255, takes one chat connection and its hello, and holds it open.

#include "chat_record.h"
#include "lobby_listener.h"
#include "lobby_protocol.h"
#include "socket.h"

#include <cerrno>
#include <cstdio>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <vector>

namespace {

using namespace std::chrono_literals;

int Fail(const std::string& what)
{
    std::printf("FAILED: %s (%s)\n", what.c_str(), SocketErrorText(LastSocketError()).c_str());
    return 1;
}

// Listens first, then sends LOGIN from the listener's port.
bool Login(Socket& listener, std::uint16_t& port)
{
    listener = Socket::CreateTcp();
    if (!listener.SetSharedPort() || !listener.Bind(LoopbackAddress(0)) || !listener.Listen())
        return false;
    port = *listener.LocalPort();
    Socket server = Socket::CreateTcp();
    std::uint8_t reply[4];
    return server.SetSharedPort() && server.Bind(LoopbackAddress(port))
        && server.Connect(LoopbackAddress(LOBBY_PORT), 5s) && server.SetTimeouts(5s, 5s)
        && server.SendAll(EncodeLogin(u"127.0.0.1")) && server.RecvAll(reply, 4) == RecvStatus::Complete
        && GetInt32(reply) == port;
}

// The chat port named by the next CHAT_REQUEST; pushed lists are read and dropped.
std::optional<sockaddr_in> NextInvitation(Socket& listener)
{
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{listener.Fd(), POLLIN, 0};
        if (::poll(&p, 1, 1000) != 1)
            continue;
        Socket c = listener.Accept();
        const auto message = ReadListenerMessage(c, std::chrono::steady_clock::now() + 5s);
        if (!message || message->code != LOBBY_CHAT_REQUEST)
            continue;
        const UserEntry& inviter = message->request;
        const std::string ip = NarrowAddress(inviter.ip);
        if (ip.rfind("127.", 0) != 0) {
            std::printf("the invitation names %s, not a loopback address\n", ip.c_str());
            return std::nullopt;
        }
        return MakeAddress(inviter.ip, inviter.port + CHAT_PORT_OFFSET);
    }
    return std::nullopt;
}

// The inviter opens its chat port only after its invitation went out: tries
// again while the connection is refused.
Socket ConnectToChatPort(const sockaddr_in& chatPort)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        Socket s = Socket::CreateTcp();
        if (s.Connect(chatPort, 5s))
            return s;
        if (LastSocketError() != ECONNREFUSED || std::chrono::steady_clock::now() > deadline)
            return Socket();
        pollfd none{-1, 0, 0};
        ::poll(&none, 0, 50);
    }
}

bool SendRecord(Socket& s, std::u16string_view text, std::uint16_t code)
{
    const ChatRecordBytes record = EncodeChatRecord(text, code);
    return s.SendAll(record.data(), record.size());
}

int StallAndFlood(const sockaddr_in& chatPort)
{
    Socket stalled = ConnectToChatPort(chatPort);
    if (!stalled.Valid() || !stalled.SendAll(Bytes{'1', 0}))
        return Fail("connect to the chat port");
    std::vector<Socket> flood;
    for (int i = 0; i < 199; ++i) {
        Socket s = Socket::CreateTcp();
        if (s.Connect(chatPort, 2s))
            flood.push_back(std::move(s));
    }
    std::printf("flooded: 1 stalled and %zu more connections\n", flood.size());
    std::fflush(stdout);
    if (flood.size() != 199)
        return Fail("the flood was refused");
    // The inviter's quit must still reach its peer.
    stalled.SetTimeouts(5s, 60s);
    ChatRecordBytes record{};
    if (stalled.RecvAll(record.data(), record.size()) != RecvStatus::Complete
        || DecodeChatRecord(record).code != CHAT_QUIT)
        return Fail("no quit record on the stalled connection");
    std::printf("quit received\n");
    return 0;
}

int BadHelloThenChat(const sockaddr_in& chatPort)
{
    Socket chat = ConnectToChatPort(chatPort);
    if (!chat.Valid())
        return Fail("connect to the chat port");
    Bytes hello(CHAT_RECORD_BYTES, '9');
    for (std::size_t i = 1; i < CHAT_TEXT_BYTES; i += 2)
        hello[i] = 0;
    Bytes random(CHAT_RECORD_BYTES);
    std::uint32_t x = 7;
    for (auto& b : random)
        b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
    random[CHAT_TEXT_BYTES + 1] = 0x7F; // not the quit or a file code
    if (!chat.SendAll(hello) || !SendRecord(chat, u"코드 7777", 7777) || !chat.SendAll(random)
        || !SendRecord(chat, u"안녕하세요", 0) || !SendRecord(chat, {}, CHAT_QUIT))
        return Fail("send on the chat connection");
    std::printf("bad hello, wrong code, random bytes, greeting and quit sent\n");
    return 0;
}

} // namespace

int HoldOneChat(std::uint16_t basePort)
{
    Socket listener = Socket::CreateTcp();
    if (!listener.SetReuseAddress() || !listener.Bind(LoopbackAddress(basePort + CHAT_PORT_OFFSET)) || !listener.Listen())
        return Fail("listen on the chat port");
    std::printf("listening\n");
    Socket chat = listener.Accept();
    ChatRecordBytes hello{};
    if (!chat.Valid() || chat.RecvAll(hello.data(), hello.size()) != RecvStatus::Complete)
        return Fail("no hello");
    std::printf("hello received\n");
    // Until the invitee goes, or this process is ended.
    std::uint8_t byte = 0;
    while (chat.RecvSome(&byte, 1) > 0) {
    }
    return 0;
}

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 3 && std::string(argv[1]) == "--inviter")
        return HoldOneChat(static_cast<std::uint16_t>(std::stoi(argv[2])));
    Socket listener;
    std::uint16_t port = 0;
    if (!Login(listener, port))
        return Fail("login");
    std::printf("registered on port %u\n", port);

    auto chatPort = NextInvitation(listener);
    if (!chatPort)
        return Fail("no first invitation");
    if (const int failed = StallAndFlood(*chatPort))
        return failed;

    chatPort = NextInvitation(listener);
    if (!chatPort)
        return Fail("no second invitation");
    if (const int failed = BadHelloThenChat(*chatPort))
        return failed;

    Socket server = Socket::CreateTcp();
    if (!server.Connect(LoopbackAddress(LOBBY_PORT), 5s) || !server.SendAll(EncodeLogout(u"127.0.0.1", port)))
        return Fail("logout");
    std::printf("logged out\n");
    return 0;
}
