#include "chat_invitation.h"

#include "lobby_exchange.h"
#include "message_box.h"
#include "messenger_dlg.h"
#include "socket.h"

#include <QPointer>

std::int32_t ChatBasePort(std::int32_t rowPort)
{
    // Unsigned 32-bit, as the port is compared and moved on the wire.
    const auto p = static_cast<std::uint32_t>(rowPort);
    return static_cast<std::int32_t>(p + 512u < 0xFFFFu ? p + 768u : p - 256u);
}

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

    // The exchange lives as long as its window: closing the window abandons it.
    auto* exchange = new LobbyExchange(
        Socket::CreateTcp(), MakeAddress(row.ip, row.port),
        [bytes = EncodeChatRequest(request)](const Socket&) { return bytes; }, 0, window);
    QObject::connect(exchange, &LobbyExchange::finished, window,
                     [exchange, window = QPointer<QWidget>(window)](const ExchangeResult& result) {
                         exchange->deleteLater();
                         if (result.ok)
                             return;
                         ShowSocketError(result.failedCall, result.error);
                         if (window)
                             window->close();
                     });
    exchange->Start();
}
