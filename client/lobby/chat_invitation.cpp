#include "chat_invitation.h"

#include "lobby_exchange.h"
#include "message_box.h"
#include "messenger_dlg.h"
#include "socket.h"

#include "net_address.h"

#include <QPointer>
#include <cerrno>

std::int32_t ChatBasePort(std::int32_t rowPort)
{
    // Unsigned 32-bit, as the port is compared and moved on the wire.
    const auto p = static_cast<std::uint32_t>(rowPort);
    return static_cast<std::int32_t>(p + 512u < 0xFFFFu ? p + 768u : p - 256u);
}

namespace {

// A socket that leaves from this client's lobby port, so the invitee finds
// its row by the connection's source; a plain one when the port is not to be had.
Socket FromLobbyPort(std::int32_t lobbyPort)
{
    Socket s = Socket::CreateTcp();
    if (s.Valid() && s.SetSharedPort() && s.Bind(AnyAddress(lobbyPort)))
        return s;
    return Socket::CreateTcp();
}

// The exchange lives as long as its window: closing the window abandons it.
void SendChatRequest(Socket socket, const UserEntry& row, Bytes request, QWidget* window, bool bFromLobbyPort = true)
{
    auto* exchange = new LobbyExchange(
        std::move(socket), MakeAddress(row.ip, row.port), [request](const Socket&) { return request; }, 0, window);
    QObject::connect(exchange, &LobbyExchange::finished, window,
                     [exchange, row, request, bFromLobbyPort, window = QPointer<QWidget>(window)](const ExchangeResult& result) {
                         exchange->deleteLater();
                         if (result.ok || !window)
                             return;
                         // The same pair of ports may still be closing from an
                         // earlier invitation: then from any port.
                         const bool bPairTaken = result.error == EADDRNOTAVAIL || result.error == EADDRINUSE;
                         if (bFromLobbyPort && bPairTaken)
                             return SendChatRequest(Socket::CreateTcp(), row, request, window, false);
                         ShowSocketError(result.failedCall, result.error);
                         window->close();
                     });
    exchange->Start();
}

} // namespace

void InviteToChat(const UserEntry& self, const UserEntry& row, ChatOpened opened)
{
    const std::int32_t basePort = ChatBasePort(row.port);
    UserEntry request = row;
    request.port = basePort;
    UserEntry own = self;
    own.port = basePort;

    QWidget* window = ChatWindowThread(CHAT_ROLE_INVITER, own, request, {});
    if (opened)
        opened(window);

    SendChatRequest(FromLobbyPort(self.port), row, EncodeChatRequest(request), window);
}
