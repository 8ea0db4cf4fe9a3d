#pragma once
// Which address a client dials for a peer, and which entry of a list is its own.

#include "lobby_protocol.h"

#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>

// The address to reach the peer of a connection at: the connection's source
// address, unless the text the peer sent names that very address (then the
// text as sent). The text alone when the source is not known.
std::u16string DialAddress(std::u16string_view sentText, std::optional<in_addr> source);

// On several machines two clients can hold the same lobby port: an entry is
// this client's own only when its address and port both match.
bool IsOwnEntry(const UserEntry& entry, std::u16string_view ownIp, std::int32_t ownPort);
