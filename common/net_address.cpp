/*
 * Converts IPv4 addresses between text and in_addr, reads them from sockets and interfaces, and
 * decides whether a connection's source is the expected machine. An in_addr is in network byte
 * order, so the range tests go through ntohl() first, while plain equality needs no conversion.
 * Nothing is cached: LocalIPv4Addresses() asks the system on each call.
 */
#include "net_address.h"

#include <algorithm>
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <cerrno>
#include <sys/socket.h>

namespace {

std::optional<in_addr> AddressOf(const Socket& socket, bool peer)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    auto* raw = reinterpret_cast<sockaddr*>(&a);
    const int rc = peer ? ::getpeername(socket.Fd(), raw, &len) : ::getsockname(socket.Fd(), raw, &len);
    if (rc != 0 || a.sin_family != AF_INET) {
        // When the call succeeded but the family is not IPv4, errno says nothing about it, so the
        // error is chosen by hand.
        SetLastSocketError(rc != 0 ? errno : EAFNOSUPPORT);
        return std::nullopt;
    }
    return a.sin_addr;
}

} // namespace

std::optional<in_addr> ParseDottedQuad(std::u16string_view text)
{
    if (text.empty() || text.size() > 15)
        return std::nullopt;
    std::string narrow;
    for (const char16_t unit : text) {
        // Cutting a unit to one byte could forge a digit (U+0131 would become '1'), and a zero
        // unit would end c_str() early and hide what follows it.
        if (unit == 0 || unit > 0x7F)
            return std::nullopt;
        narrow.push_back(static_cast<char>(unit));
    }
    in_addr address{};
    // inet_pton takes exactly four decimal parts, without leading zeros.
    if (inet_pton(AF_INET, narrow.c_str(), &address) != 1)
        return std::nullopt;
    return address;
}

std::u16string DottedQuadText(in_addr address)
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof text);
    return std::u16string(text, text + std::char_traits<char>::length(text));
}

bool IsLoopback(in_addr address)
{
    return (ntohl(address.s_addr) >> 24) == 127;
}

bool IsUnreachableFromOutside(in_addr address)
{
    return IsLoopback(address) || (ntohl(address.s_addr) >> 24) == 0;
}

std::vector<in_addr> LocalIPv4Addresses()
{
    std::vector<in_addr> found;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return found;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // ifa_addr is null for an interface that has no address.
        if (i->ifa_addr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP))
            found.push_back(reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr);
    }
    freeifaddrs(list);
    return found;
}

bool IsFromAddress(in_addr source, in_addr expected, const std::vector<in_addr>& local)
{
    if (source.s_addr == expected.s_addr)
        return true;
    const auto isLocal = [&](in_addr a) {
        return std::any_of(local.begin(), local.end(), [&](in_addr l) { return l.s_addr == a.s_addr; });
    };
    const bool expectedHere = IsLoopback(expected) || isLocal(expected);
    const bool sourceHere = ntohl(source.s_addr) == INADDR_LOOPBACK || (!IsLoopback(source) && isLocal(source));
    return expectedHere && sourceHere;
}

sockaddr_in AnyAddress(std::int32_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    return a;
}

std::optional<in_addr> PeerAddressOf(const Socket& socket)
{
    return AddressOf(socket, true);
}

std::optional<in_addr> LocalAddressOf(const Socket& socket)
{
    return AddressOf(socket, false);
}
