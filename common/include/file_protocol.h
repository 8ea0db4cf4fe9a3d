#pragma once
// The file connection: one TCP connection per file, opened by the sender to
// the receiver's own base port + 256. Integers are int32 little-endian.
//
//   name           512 bytes   sender -> receiver   UTF-16LE, at most 255 units, a zero unit, zero fill
//   existingSize   4 bytes     receiver -> sender   length of the receiver's copy; 0 when it has none
//   remainingSize  4 bytes     sender -> receiver   sender's length - existingSize; not sent when 0
//   data           raw bytes   sender -> receiver   the file from existingSize on, pieces of <= 4096 bytes
//   end of connection          sender               the end of the data
//
// A reader whose connection ends early keeps zeros for the bytes that never came.
// The decoders below are pure and take input of any length.

#include "wire.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr std::int32_t FILE_PORT_OFFSET = 256;
constexpr std::size_t FILE_NAME_BYTES = 512;
constexpr std::size_t FILE_NAME_MAX_UNITS = 255;
constexpr std::size_t FILE_SIZE_BYTES = 4;
constexpr std::size_t FILE_BLOCK_SIZE = 4096;

static_assert(FILE_NAME_BYTES == 2 * (FILE_NAME_MAX_UNITS + 1));

// A side's file port: its base port + 256, taken as a 16-bit port number.
std::uint16_t FilePort(std::int32_t basePort);

using FileNameField = std::array<std::uint8_t, FILE_NAME_BYTES>;
using FileSizeField = std::array<std::uint8_t, FILE_SIZE_BYTES>;

// nullopt when the name cannot travel: more than 255 units, or a zero unit in it.
std::optional<FileNameField> EncodeFileName(std::u16string_view name);
// The units before the first zero unit of the first 512 bytes, at most 255
// (the 256th unit counts as zero). Bytes missing from a short input count as zero.
std::u16string DecodeFileName(ByteView field);

FileSizeField EncodeFileSize(std::int32_t size);
// The first 4 bytes; missing bytes count as zero.
std::int32_t DecodeFileSize(ByteView field);

// The part of a received name after its last '\', '/' or ':'.
std::u16string FileNamePart(std::u16string_view name);
// A name part a receiver may create in its directory: not empty, not "." or "..".
bool IsSafeFileName(std::u16string_view part);
// Both steps on a received name field: what the receiver stores the file
// under, or nullopt when the name is refused.
std::optional<std::u16string> ReceivedFileName(ByteView field);
