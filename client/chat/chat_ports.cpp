/*
 * Finds a base port for which both the base itself and the file port at FILE_PORT_OFFSET above it
 * can be bound. ChooseBasePort holds the search and gets its port checks as callbacks;
 * ChooseInviteeBasePort supplies them with real sockets.
 */
#include "chat_ports.h"

#include "file_protocol.h"
#include "net_address.h"
#include "socket.h"

bool IsUsableBasePort(std::int64_t base)
{
    return base >= 1 && base + FILE_PORT_OFFSET <= 65535;
}

std::optional<std::int32_t> ChooseBasePort(const std::function<std::uint16_t()>& freeFilePort,
                                           const std::function<bool(std::uint16_t)>& portFree, int attempts)
{
    for (int i = 0; i < attempts; ++i) {
        // Signed 64-bit arithmetic lets a low port go negative instead of wrapping. A 0 from
        // freeFilePort is thus rejected as well, and uses up one attempt.
        const std::int64_t base = static_cast<std::int64_t>(freeFilePort()) - FILE_PORT_OFFSET;
        if (!IsUsableBasePort(base))
            continue;
        const auto basePort = static_cast<std::uint16_t>(base);
        const auto filePort = static_cast<std::uint16_t>(base + FILE_PORT_OFFSET);
        if (portFree(basePort) && portFree(filePort))
            return static_cast<std::int32_t>(base);
    }
    return std::nullopt;
}

std::optional<std::int32_t> ChooseInviteeBasePort()
{
    // Port 0 lets the system pick a free port, which LocalPort then reports; for other ports only
    // success matters.
    const auto bound = [](std::uint16_t port) -> std::optional<std::uint16_t> {
        Socket probe = Socket::CreateTcp();
        if (!probe.Valid() || !probe.Bind(AnyAddress(port)))
            return std::nullopt;
        return probe.LocalPort();
    };
    return ChooseBasePort([&] { return bound(0).value_or(0); }, [&](std::uint16_t port) { return bound(port).has_value(); });
}
