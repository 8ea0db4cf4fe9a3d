#include "lobby_protocol.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

Bytes Hex(std::initializer_list<int> values)
{
    Bytes b;
    for (int v : values)
        b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

Bytes Utf16Field(std::u16string_view text, std::size_t fieldBytes)
{
    Bytes b(fieldBytes, 0);
    for (std::size_t i = 0; i < text.size(); ++i) {
        b[2 * i] = static_cast<std::uint8_t>(text[i] & 0xFF);
        b[2 * i + 1] = static_cast<std::uint8_t>(text[i] >> 8);
    }
    return b;
}

} // namespace

TEST(LobbyWire, LoginIs38BytesWithCodeAndShortField)
{
    const Bytes login = EncodeLogin(u"255.255.255.255");
    ASSERT_EQ(login.size(), 38u);
    EXPECT_EQ(Slice(login, 0, 4), Hex({1, 0, 0, 0}));
    // 15 units, a zero unit and one more zero unit.
    EXPECT_EQ(Slice(login, 4, 34), Utf16Field(u"255.255.255.255", 34));
    EXPECT_EQ(login[34], 0);
    EXPECT_EQ(login[37], 0);
}

TEST(LobbyWire, ShortFieldKeepsAtMost16Units)
{
    const Bytes login = EncodeLogin(u"abcdefghijklmnopqrstu");
    EXPECT_EQ(Slice(login, 4, 34), Utf16Field(u"abcdefghijklmnop", 34));
}

TEST(LobbyWire, LoginReplyIsPortLowByteFirst)
{
    EXPECT_EQ(EncodeLoginReply(0xA1B2), Hex({0xB2, 0xA1, 0, 0}));
    EXPECT_EQ(EncodeLoginReply(1234), Hex({0xD2, 0x04, 0, 0}));
}

TEST(LobbyWire, LogoutIs42Bytes)
{
    const Bytes logout = EncodeLogout(u"127.0.0.1", 40000);
    ASSERT_EQ(logout.size(), 42u);
    EXPECT_EQ(Slice(logout, 0, 4), Hex({0, 0, 0, 0}));
    EXPECT_EQ(Slice(logout, 4, 34), Utf16Field(u"127.0.0.1", 34));
    EXPECT_EQ(Slice(logout, 38, 4), Hex({0x40, 0x9C, 0, 0}));
}

TEST(LobbyWire, EntryBlockOffsets)
{
    Bytes block;
    AppendEntryBlock(block, UserEntry{u"nick", u"id1", u"10.0.0.7", 0x01020304});
    ASSERT_EQ(block.size(), 388u);
    EXPECT_EQ(Slice(block, 0, 128), Utf16Field(u"10.0.0.7", 128));
    EXPECT_EQ(Slice(block, 128, 4), Hex({4, 3, 2, 1}));
    EXPECT_EQ(Slice(block, 132, 128), Utf16Field(u"id1", 128));
    EXPECT_EQ(Slice(block, 260, 128), Utf16Field(u"nick", 128));
    EXPECT_EQ(DecodeEntryBlock(block.data()), (UserEntry{u"nick", u"id1", u"10.0.0.7", 0x01020304}));
}

TEST(LobbyWire, LongFieldKeepsAtMost63Units)
{
    const std::u16string longText(70, u'x');
    Bytes block;
    AppendEntryBlock(block, UserEntry{{}, {}, longText, 1});
    EXPECT_EQ(Slice(block, 0, 128), Utf16Field(std::u16string(63, u'x'), 128));
}

TEST(LobbyWire, UserListIsHeaderPlus388PerEntry)
{
    const std::vector<UserEntry> users = {{{}, {}, u"127.0.0.1", 1000}, {{}, {}, u"127.0.0.1", 2000},
                                          {{}, {}, u"127.0.0.1", 3000}};
    const Bytes list = EncodeUserList(users);
    ASSERT_EQ(list.size(), 8u + 3 * 388u);
    ASSERT_EQ(list.size(), 1172u);
    EXPECT_EQ(Slice(list, 0, 8), Hex({2, 0, 0, 0, 3, 0, 0, 0}));
    // id and nickname travel as 128 zero bytes.
    EXPECT_EQ(Slice(list, 8 + 388 + 132, 256), Bytes(256, 0));
    auto decoded = DecodeListenerMessage(list);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->code, LOBBY_USER_LIST);
    EXPECT_EQ(decoded->users, users);
}

TEST(LobbyWire, ChatRequestIs392Bytes)
{
    const UserEntry invitee{{}, {}, u"127.0.0.1", 1768};
    const Bytes request = EncodeChatRequest(invitee);
    ASSERT_EQ(request.size(), 392u);
    EXPECT_EQ(Slice(request, 0, 4), Hex({3, 0, 0, 0}));
    EXPECT_EQ(Slice(request, 4 + 128, 4), Hex({0xE8, 0x06, 0, 0}));
    auto decoded = DecodeListenerMessage(request);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->request, invitee);
}

TEST(LobbyWire, TextReaderStopsAtZeroAndNeverPastTheField)
{
    Bytes field = Utf16Field(u"abc", 34);
    field[8] = 'z'; // after the terminator: ignored
    EXPECT_EQ(GetText(field.data(), field.size()), u"abc");
    const Bytes full(34, 'a'); // no zero unit at all
    EXPECT_EQ(GetText(full.data(), full.size()), std::u16string(17, u'\u6161'));
}

struct RequestCase {
    const char* name;
    Bytes bytes;
    bool complete;
    std::int32_t code;
};

TEST(LobbyWire, RequestDecoderWaitsForWholeRequest)
{
    const Bytes login = EncodeLogin(u"127.0.0.1");
    const Bytes logout = EncodeLogout(u"127.0.0.1", 5);
    const std::vector<RequestCase> cases = {
        {"empty", {}, false, 0},
        {"three code bytes", Hex({1, 0, 0}), false, 0},
        {"login without its field", Slice(login, 0, 4), false, 0},
        {"login one byte short", Slice(login, 0, 37), false, 0},
        {"login", login, true, LOBBY_LOGIN},
        {"logout without port", Slice(logout, 0, 38), false, 0},
        {"logout", logout, true, LOBBY_LOGOUT},
        {"unknown code ends after the code", Hex({7, 0, 0, 0}), true, 7},
        {"user list code at the server", Hex({2, 0, 0, 0, 9, 9}), true, 2},
    };
    for (const auto& c : cases) {
        const auto decoded = DecodeLobbyRequest(c.bytes);
        EXPECT_EQ(decoded.has_value(), c.complete) << c.name;
        if (decoded && c.complete) {
            EXPECT_EQ(decoded->code, c.code) << c.name;
        }
    }
    const auto out = DecodeLobbyRequest(logout);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->ip, u"127.0.0.1");
    EXPECT_EQ(out->port, 5);
}

TEST(LobbyWire, ListenerMessageSizeNeverTrustsTheCountForMemory)
{
    const Bytes huge = Hex({2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F});
    const auto size = ListenerMessageSize(huge);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, 8 + 388LL * 0x7FFFFFFF);
    EXPECT_FALSE(DecodeListenerMessage(huge));

    const auto negative = DecodeListenerMessage(Hex({2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->count, -1);
    EXPECT_TRUE(negative->users.empty());

    EXPECT_FALSE(ListenerMessageSize(Hex({2, 0, 0, 0, 1})));
    EXPECT_EQ(ListenerMessageSize(Hex({0, 0, 0, 0})), 4);
    EXPECT_EQ(ListenerMessageSize(Hex({3, 0, 0, 0})), 392);
}
