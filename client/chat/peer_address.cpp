/*
 * Compares addresses by numeric value when choosing what to dial, but by exact text when
 * recognising the client's own entry.
 */
#include "peer_address.h"

#include "net_address.h"

std::u16string DialAddress(std::u16string_view sentText, std::optional<in_addr> source)
{
    if (!source)
        return std::u16string(sentText);
    const auto sent = ParseDottedQuad(sentText);
    // Text that does not parse counts as different, so the source address wins.
    if (sent && sent->s_addr == source->s_addr)
        return std::u16string(sentText);
    return DottedQuadText(*source);
}

bool IsOwnEntry(const UserEntry& entry, std::u16string_view ownIp, std::int32_t ownPort)
{
    return entry.port == ownPort && entry.ip == ownIp;
}
