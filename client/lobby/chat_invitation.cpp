#include "chat_invitation.h"

#include "chat_opening.h"
#include "lobby_state.h"
#include "message_box.h"
#include "socket.h"

std::int32_t ChatBasePort(std::int32_t rowPort)
{
    // Unsigned 32-bit, as the port is compared and moved on the wire.
    const auto p = static_cast<std::uint32_t>(rowPort);
    return static_cast<std::int32_t>(p + 512u < 0xFFFFu ? p + 768u : p - 256u);
}

void InviteToChat(const UserEntry& row, ChatOpened opened)
{
    const std::int32_t basePort = ChatBasePort(row.port);
    UserEntry request = row;
    request.port = basePort;
    const Bytes bytes = EncodeChatRequest(request);

    Socket socket = Socket::CreateTcp();
    // Without a socket the connect fails too and shows its own box.
    if (!socket.Valid())
        ShowSocketError("socket()");
    if (!socket.Connect(MakeAddress(row.ip, row.port)))
        ShowSocketError("connect()");

    SelfInfo.SetPort(basePort);
    // Without a connection the send fails quietly and the chat window still
    // opens and waits, as it does for an invitee that never comes.
    (void)socket.SendAll(bytes);
    socket.Close();

    PeerInfo.Set(request);
    StartChatWindow(CHAT_ROLE_INVITER, {}, std::move(opened));
}
