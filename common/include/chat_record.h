#pragma once
// The record of the chat connection: always 1026 bytes, sent with one send.
//
//   text  512 UTF-16LE units, ended by a zero unit, zero to the end (at most 511 units of text)
//   code  uint16 little-endian: 0 text, 1..9 text and skin, 240 quit, 241 file accept,
//         242 file offer; in the hello record (the invitee's first) its own lobby port

#include "wire.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

constexpr std::size_t CHAT_TEXT_BYTES = 1024;
constexpr std::size_t CHAT_TEXT_MAX_UNITS = 511;
constexpr std::size_t CHAT_RECORD_BYTES = CHAT_TEXT_BYTES + 2;
static_assert(CHAT_RECORD_BYTES == 1026);

constexpr std::uint16_t CHAT_QUIT = 240;
constexpr std::uint16_t CHAT_FILE_ACCEPT = 241;
constexpr std::uint16_t CHAT_FILE_OFFER = 242;

// The chat connection is made on the chat base port + 255.
constexpr std::int32_t CHAT_PORT_OFFSET = 255;

struct ChatRecord {
    std::u16string text;
    std::uint16_t code = 0;

    bool operator==(const ChatRecord&) const = default;
};

using ChatRecordBytes = std::array<std::uint8_t, CHAT_RECORD_BYTES>;

// A longer text is cut after its 511th unit.
ChatRecordBytes EncodeChatRecord(std::u16string_view text, std::uint16_t code);
ChatRecord DecodeChatRecord(const ChatRecordBytes& bytes);

// A record that carries nothing: the receiver skips it.
inline bool IsEmptyChatRecord(const ChatRecord& record)
{
    return record.code == 0 && record.text.empty();
}
