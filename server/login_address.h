#pragma once
// Which address the server registers for a LOGIN, and how it tells the user
// where it listens.

#include <QString>
#include <cstdint>
#include <netinet/in.h>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The LOGIN's address text as sent, unless the connection came from another
// machine and the text names no address that machine can be reached at
// (loopback, 0.x.x.x, empty, not a dotted quad): then the connection's source
// address, so that every client can reach every other.
std::u16string RegisteredAddress(std::u16string_view loginText, std::optional<in_addr> source);

// This machine's IPv4 addresses on interfaces that are up.
std::vector<in_addr> LocalIPv4Addresses();

// "수신 대기: 10.0.0.5:8300, 192.168.1.7:8300": the addresses other machines
// can use; the loopback ones only when there are no others.
QString ListeningText(const std::vector<in_addr>& addresses, std::uint16_t port);
