#pragma once
// The lobby protocol: one message per TCP connection, little-endian integers,
// UTF-16LE texts in fixed fields.
//
//   LOGIN         code 1 | ip (short text)                        client -> server, reply: port (int32)
//   LOGOUT        code 0 | ip (short text) | port                 client -> server
//   USER_LIST     code 2 | count N | N entry blocks               server -> client listener
//   CHAT_REQUEST  code 3 | entry block                            client -> client listener
//   entry block   ip (long text) | port | id (long text) | nickname (long text)

#include "wire.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

constexpr std::uint16_t LOBBY_PORT = 8300;

constexpr std::int32_t LOBBY_LOGOUT = 0;
constexpr std::int32_t LOBBY_LOGIN = 1;
constexpr std::int32_t LOBBY_USER_LIST = 2;
constexpr std::int32_t LOBBY_CHAT_REQUEST = 3;

// The most entries a list carries: the server registers no more, and a
// client drops a list that announces more before reading its entries.
constexpr std::int32_t LOBBY_MAX_ENTRIES = 10000;

constexpr std::size_t CODE_BYTES = 4;
constexpr std::size_t SHORT_TEXT_BYTES = 34;
constexpr std::size_t LONG_TEXT_BYTES = 128;
constexpr std::size_t SHORT_TEXT_MAX_UNITS = 16;
constexpr std::size_t LONG_TEXT_MAX_UNITS = 63;
constexpr std::size_t ENTRY_BLOCK_BYTES = LONG_TEXT_BYTES + 4 + LONG_TEXT_BYTES + LONG_TEXT_BYTES;
constexpr std::size_t LOGIN_BYTES = CODE_BYTES + SHORT_TEXT_BYTES;
constexpr std::size_t LOGIN_REPLY_BYTES = 4;
constexpr std::size_t LOGOUT_BYTES = CODE_BYTES + SHORT_TEXT_BYTES + 4;
constexpr std::size_t USER_LIST_HEADER_BYTES = CODE_BYTES + 4;
constexpr std::size_t CHAT_REQUEST_BYTES = CODE_BYTES + ENTRY_BLOCK_BYTES;

static_assert(ENTRY_BLOCK_BYTES == 388);
static_assert(LOGIN_BYTES == 38);
static_assert(LOGOUT_BYTES == 42);
static_assert(CHAT_REQUEST_BYTES == 392);

struct UserEntry {
    std::u16string nickname;
    std::u16string id;
    std::u16string ip;
    std::int32_t port = 0;

    bool operator==(const UserEntry&) const = default;
};

void AppendEntryBlock(Bytes& out, const UserEntry& entry);
UserEntry DecodeEntryBlock(const std::uint8_t* block);

Bytes EncodeLogin(std::u16string_view ip);
Bytes EncodeLoginReply(std::int32_t port);
Bytes EncodeLogout(std::u16string_view ip, std::int32_t port);
Bytes EncodeUserList(std::span<const UserEntry> users);
Bytes EncodeChatRequest(const UserEntry& entry);

// What the server reads on its lobby port.
struct LobbyRequest {
    std::int32_t code = 0;
    std::u16string ip; // LOGIN and LOGOUT
    std::int32_t port = 0; // LOGOUT only
};

// Total size of the request that starts with these bytes, or nullopt while
// its code has not arrived. Codes other than LOGIN and LOGOUT end after the code.
std::optional<std::size_t> LobbyRequestSize(ByteView received);
// nullopt until the whole request is in.
std::optional<LobbyRequest> DecodeLobbyRequest(ByteView received);

// What a client's lobby listener reads.
struct ListenerMessage {
    std::int32_t code = 0;
    std::int32_t count = 0; // USER_LIST: as sent; 0 or less means no entries
    std::vector<UserEntry> users; // USER_LIST
    UserEntry request; // CHAT_REQUEST
};

// Total size of the message that starts with these bytes, or nullopt while
// its header has not arrived. 64-bit: a hostile count cannot overflow it.
std::optional<std::int64_t> ListenerMessageSize(ByteView received);
// nullopt until the whole message is in.
std::optional<ListenerMessage> DecodeListenerMessage(ByteView received);
