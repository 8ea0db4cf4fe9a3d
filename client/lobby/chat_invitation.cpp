#include "chat_invitation.h"

#include "chat_start.h"
#include "lobby_state.h"
#include "message_box.h"
#include "socket.h"

std::int32_t ChatBasePort(std::int32_t rowPort)
{
    // Unsigned 32-bit, as the port is compared and moved on the wire.
    const auto p = static_cast<std::uint32_t>(rowPort);
    return static_cast<std::int32_t>(p + 512u < 0xFFFFu ? p + 768u : p - 256u);
}

void InviteToChat(const UserEntry& row)
{
    const std::int32_t basePort = ChatBasePort(row.port);
    UserEntry request = row;
    request.port = basePort;
    const Bytes bytes = EncodeChatRequest(request);

    Socket socket = Socket::CreateTcp();
    if (!socket.Valid())
        ShowSocketError("socket()");
    else if (!socket.Connect(MakeAddress(row.ip, row.port)))
        ShowSocketError("connect()");

    // One send per field: code, ip, base port, id, nickname. Without a
    // connection they fail quietly and the chat window still opens and waits.
    const ByteView all(bytes);
    constexpr std::size_t IP_AT = CODE_BYTES;
    constexpr std::size_t PORT_AT = IP_AT + LONG_TEXT_BYTES;
    constexpr std::size_t ID_AT = PORT_AT + 4;
    constexpr std::size_t NICK_AT = ID_AT + LONG_TEXT_BYTES;
    if (socket.Valid()) {
        socket.SendAll(all.subspan(0, CODE_BYTES));
        socket.SendAll(all.subspan(IP_AT, LONG_TEXT_BYTES));
    }
    SelfInfo.SetPort(basePort);
    if (socket.Valid()) {
        socket.SendAll(all.subspan(PORT_AT, 4));
        socket.SendAll(all.subspan(ID_AT, LONG_TEXT_BYTES));
        socket.SendAll(all.subspan(NICK_AT, LONG_TEXT_BYTES));
    }
    socket.Close();

    PeerInfo.Set(request);
    StartChatWindow(CHAT_ROLE_INVITER);
}
