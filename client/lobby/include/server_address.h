#pragma once
// The "서버" field of the login dialog and --server: HOST[:PORT], where HOST
// is a dotted quad or a host name. The lobby speaks IPv4 only.

#include "lobby_protocol.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <netinet/in.h>
#include <optional>

struct ServerField {
    QString host;
    std::uint16_t port = LOBBY_PORT;
};

// The field split and checked; nullopt with a Korean text for the user in *error.
std::optional<ServerField> ParseServerField(const QString& text, QString* error);

// A host's IPv4 address; nullopt when it has none.
using Resolver = std::function<std::optional<in_addr>(const QString& host)>;
std::optional<in_addr> ResolveIPv4(const QString& host);

// The server the client will dial, and how to name it to the user.
struct ServerEndpoint {
    ServerField field;
    in_addr address{};
    sockaddr_in SocketAddress() const;
    // "10.0.0.5:8300", or "host (10.0.0.5):8300" for a name.
    QString Describe() const;
};

ServerEndpoint LoopbackServer();

// Parse, then resolve; nullopt with the text for the user in *error.
std::optional<ServerEndpoint> ChooseServer(const QString& text, QString* error,
                                           const Resolver& resolve = ResolveIPv4);
