/*
 * Converts integers and UTF-16 text to and from little-endian bytes, whatever the host's byte
 * order. The integer functions take bare pointers and check no length, so the caller must provide
 * enough room. Text goes through the 16-bit pair one unit at a time.
 */
#include "wire.h"

#include <algorithm>
#include <cstring>

void PutInt32(std::uint8_t* at, std::int32_t value)
{
    const auto v = static_cast<std::uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::int32_t GetInt32(const std::uint8_t* at)
{
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= static_cast<std::uint32_t>(at[i]) << (8 * i);
    return static_cast<std::int32_t>(v);
}

void PutUInt16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::uint16_t GetUInt16(const std::uint8_t* at)
{
    return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

void AppendInt32(Bytes& out, std::int32_t value)
{
    std::uint8_t b[4];
    PutInt32(b, value);
    out.insert(out.end(), b, b + 4);
}

void PutText(std::uint8_t* field, std::size_t fieldBytes, std::u16string_view text,
             std::size_t maxUnits)
{
    std::memset(field, 0, fieldBytes);
    const std::size_t fieldUnits = fieldBytes / 2;
    // Keeps one unit back for the terminator: an 8-byte field holds 4 units, so at most 3 are
    // text. Without the zero case, a field under 2 bytes would wrap the subtraction.
    const std::size_t limit = std::min(maxUnits, fieldUnits ? fieldUnits - 1 : 0);
    const std::size_t n = std::min(text.size(), limit);
    for (std::size_t i = 0; i < n; ++i) {
        if (text[i] == 0)
            break;
        PutUInt16(field + 2 * i, text[i]);
    }
}

std::u16string GetText(const std::uint8_t* field, std::size_t fieldBytes)
{
    std::u16string text;
    // An odd last byte is ignored, and a field without a zero unit is read to its end.
    for (std::size_t i = 0; i + 1 < fieldBytes; i += 2) {
        const char16_t unit = GetUInt16(field + i);
        if (unit == 0)
            break;
        text.push_back(unit);
    }
    return text;
}
