#pragma once
// Byte-level helpers shared by every wire format: little-endian integers and
// UTF-16LE texts in fixed-width, zero-filled fields.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

void PutInt32(std::uint8_t* at, std::int32_t value);
std::int32_t GetInt32(const std::uint8_t* at);
void PutUInt16(std::uint8_t* at, std::uint16_t value);
std::uint16_t GetUInt16(const std::uint8_t* at);

void AppendInt32(Bytes& out, std::int32_t value);

// Writes at most maxUnits units of text and a zero unit into a field of
// fieldBytes bytes; the rest of the field is zero.
void PutText(std::uint8_t* field, std::size_t fieldBytes, std::u16string_view text,
             std::size_t maxUnits);

// The units before the first zero unit, never more than the field holds.
std::u16string GetText(const std::uint8_t* field, std::size_t fieldBytes);
