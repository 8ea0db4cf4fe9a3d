/*
 * Builds and reads the lobby messages as plain bytes, without touching a socket. The encoders
 * append the fields in wire order to a growing buffer. Reading has two steps: a size function
 * judges from the code, and for a list also from its count, how long the message is, and the
 * decoder gives nothing until that many bytes are in. A receiver can therefore add bytes and ask
 * again, as no state is kept between calls.
 */
#include "lobby_protocol.h"

#include <algorithm>

namespace {

// resize() zero-fills the new field and may move the buffer, so the pointer is taken only
// afterwards, from the saved offset. maxUnits must leave room for the zero unit: 2 * (63 + 1) =
// 128 and 2 * (16 + 1) = 34.
void AppendText(Bytes& out, std::size_t fieldBytes, std::u16string_view text, std::size_t maxUnits)
{
    const std::size_t at = out.size();
    out.resize(at + fieldBytes);
    PutText(out.data() + at, fieldBytes, text, maxUnits);
}

} // namespace

void AppendEntryBlock(Bytes& out, const UserEntry& entry)
{
    AppendText(out, LONG_TEXT_BYTES, entry.ip, LONG_TEXT_MAX_UNITS);
    AppendInt32(out, entry.port);
    AppendText(out, LONG_TEXT_BYTES, entry.id, LONG_TEXT_MAX_UNITS);
    AppendText(out, LONG_TEXT_BYTES, entry.nickname, LONG_TEXT_MAX_UNITS);
}

// Checks no length: the caller must have all 388 bytes at block. The fields start at 0, 128, 132
// and 260, the order AppendEntryBlock() writes.
UserEntry DecodeEntryBlock(const std::uint8_t* block)
{
    UserEntry e;
    e.ip = GetText(block, LONG_TEXT_BYTES);
    e.port = GetInt32(block + LONG_TEXT_BYTES);
    e.id = GetText(block + LONG_TEXT_BYTES + 4, LONG_TEXT_BYTES);
    e.nickname = GetText(block + 2 * LONG_TEXT_BYTES + 4, LONG_TEXT_BYTES);
    return e;
}

Bytes EncodeLogin(std::u16string_view ip)
{
    Bytes out;
    AppendInt32(out, LOBBY_LOGIN);
    AppendText(out, SHORT_TEXT_BYTES, ip, SHORT_TEXT_MAX_UNITS);
    return out;
}

Bytes EncodeLoginReply(std::int32_t port)
{
    Bytes out;
    AppendInt32(out, port);
    return out;
}

Bytes EncodeLogout(std::u16string_view ip, std::int32_t port)
{
    Bytes out;
    AppendInt32(out, LOBBY_LOGOUT);
    AppendText(out, SHORT_TEXT_BYTES, ip, SHORT_TEXT_MAX_UNITS);
    AppendInt32(out, port);
    return out;
}

Bytes EncodeUserList(std::span<const UserEntry> users)
{
    Bytes out;
    // Two users take 8 + 2 * 388 = 784 bytes; reserving them spares the appends a reallocation.
    out.reserve(USER_LIST_HEADER_BYTES + ENTRY_BLOCK_BYTES * users.size());
    AppendInt32(out, LOBBY_USER_LIST);
    AppendInt32(out, static_cast<std::int32_t>(users.size()));
    for (const UserEntry& e : users)
        AppendEntryBlock(out, e);
    return out;
}

Bytes EncodeChatRequest(const UserEntry& entry)
{
    Bytes out;
    AppendInt32(out, LOBBY_CHAT_REQUEST);
    AppendEntryBlock(out, entry);
    return out;
}

std::optional<std::size_t> LobbyRequestSize(ByteView received)
{
    if (received.size() < CODE_BYTES)
        return std::nullopt;
    switch (GetInt32(received.data())) {
    case LOBBY_LOGIN:
        return LOGIN_BYTES;
    case LOBBY_LOGOUT:
        return LOGOUT_BYTES;
    // Any other code is complete after its 4 bytes, so the caller gets it back at once instead of
    // waiting for a body.
    default:
        return CODE_BYTES;
    }
}

std::optional<LobbyRequest> DecodeLobbyRequest(ByteView received)
{
    const auto size = LobbyRequestSize(received);
    // With 20 bytes of a login in, size is 38 and the answer is nullopt. Bytes beyond size are
    // ignored.
    if (!size || received.size() < *size)
        return std::nullopt;
    LobbyRequest request;
    request.code = GetInt32(received.data());
    if (request.code == LOBBY_LOGIN || request.code == LOBBY_LOGOUT)
        request.ip = GetText(received.data() + CODE_BYTES, SHORT_TEXT_BYTES);
    if (request.code == LOBBY_LOGOUT)
        request.port = GetInt32(received.data() + CODE_BYTES + SHORT_TEXT_BYTES);
    return request;
}

std::optional<std::int64_t> ListenerMessageSize(ByteView received)
{
    if (received.size() < CODE_BYTES)
        return std::nullopt;
    switch (GetInt32(received.data())) {
    case LOBBY_USER_LIST: {
        if (received.size() < USER_LIST_HEADER_BYTES)
            return std::nullopt;
        // A count of -5 becomes 0 and the size 8. The product must be 64-bit: the largest count
        // gives a size of 833223655044.
        const std::int64_t count = std::max<std::int32_t>(0, GetInt32(received.data() + CODE_BYTES));
        return static_cast<std::int64_t>(USER_LIST_HEADER_BYTES) + count * static_cast<std::int64_t>(ENTRY_BLOCK_BYTES);
    }
    case LOBBY_CHAT_REQUEST:
        return static_cast<std::int64_t>(CHAT_REQUEST_BYTES);
    default:
        return static_cast<std::int64_t>(CODE_BYTES);
    }
}

std::optional<ListenerMessage> DecodeListenerMessage(ByteView received)
{
    const auto size = ListenerMessageSize(received);
    if (!size || static_cast<std::int64_t>(received.size()) < *size)
        return std::nullopt;
    ListenerMessage message;
    message.code = GetInt32(received.data());
    if (message.code == LOBBY_USER_LIST) {
        // count keeps the number as sent, even a negative one; the loop runs on the clamped n.
        message.count = GetInt32(received.data() + CODE_BYTES);
        const std::size_t n = static_cast<std::size_t>(std::max<std::int32_t>(0, message.count));
        message.users.reserve(n); // bounded: the bytes of all n blocks are already here
        for (std::size_t i = 0; i < n; ++i)
            message.users.push_back(
                DecodeEntryBlock(received.data() + USER_LIST_HEADER_BYTES + i * ENTRY_BLOCK_BYTES));
    } else if (message.code == LOBBY_CHAT_REQUEST) {
        message.request = DecodeEntryBlock(received.data() + CODE_BYTES);
    }
    return message;
}
