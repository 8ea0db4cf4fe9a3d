// Chat records as the receive loop and the inviter's hello reader take them.
#include "chat_record.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    ChatRecordBytes bytes{};
    std::memcpy(bytes.data(), data, std::min(size, bytes.size()));
    const ChatRecord record = DecodeChatRecord(bytes);
    if (record.text.size() > CHAT_TEXT_BYTES / 2)
        std::abort();
    // What was read can be written again and reads back the same, within the 511-unit limit.
    const ChatRecord again = DecodeChatRecord(EncodeChatRecord(record.text, record.code));
    const std::size_t kept = std::min(record.text.size(), CHAT_TEXT_MAX_UNITS);
    if (again.code != record.code || again.text != record.text.substr(0, kept))
        std::abort();
    return 0;
}
