/*
 * Converts a chat message to and from a fixed-size record: the text fills the first
 * CHAT_TEXT_BYTES and the 16-bit code follows at that offset.
 */
#include "chat_record.h"

ChatRecordBytes EncodeChatRecord(std::u16string_view text, std::uint16_t code)
{
    ChatRecordBytes bytes;
    PutText(bytes.data(), CHAT_TEXT_BYTES, text, CHAT_TEXT_MAX_UNITS);
    PutUInt16(bytes.data() + CHAT_TEXT_BYTES, code);
    return bytes;
}

ChatRecord DecodeChatRecord(const ChatRecordBytes& bytes)
{
    ChatRecord record;
    record.text = GetText(bytes.data(), CHAT_TEXT_BYTES);
    record.code = GetUInt16(bytes.data() + CHAT_TEXT_BYTES);
    return record;
}
