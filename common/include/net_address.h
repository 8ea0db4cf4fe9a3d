#pragma once
// IPv4 addresses as the lobby carries them: dotted-quad texts, and the
// addresses the system reports for a connected socket.

#include "socket.h"

#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The whole text as a dotted quad ("10.0.0.5"); nullopt for anything else,
// empty text, names, IPv6 and trailing bytes included.
std::optional<in_addr> ParseDottedQuad(std::u16string_view text);
std::u16string DottedQuadText(in_addr address);
// 127.0.0.0/8.
bool IsLoopback(in_addr address);
// An address no peer can be reached at: loopback or 0.0.0.0/8.
bool IsUnreachableFromOutside(in_addr address);
// This machine's IPv4 addresses on interfaces that are up.
std::vector<in_addr> LocalIPv4Addresses();

// A connection from source comes from the machine at expected: the same
// address; or, when expected is this machine (loopback or one of local, its
// interfaces' addresses), 127.0.0.1 or one of local, since this machine's
// own connections leave from there whichever of its addresses they name.
// No other machine can send from those. 127.0.0.2 and the like stay apart:
// they are only ever a source when bound on purpose.
bool IsFromAddress(in_addr source, in_addr expected, const std::vector<in_addr>& local);
inline bool IsFromAddress(in_addr source, in_addr expected)
{
    return IsFromAddress(source, expected, LocalIPv4Addresses());
}

// Every local address, this port: listeners that peers on the LAN reach.
sockaddr_in AnyAddress(std::int32_t port);

// getpeername / getsockname of a connected socket; nullopt on failure.
std::optional<in_addr> PeerAddressOf(const Socket& socket);
std::optional<in_addr> LocalAddressOf(const Socket& socket);
