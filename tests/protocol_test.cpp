/*
 * Pins the lobby and account wire formats byte by byte and checks what the decoders make of short,
 * oversized or unknown messages. The expected bytes come from Hex and Utf16Field rather than from
 * the encoders, so a mistake shared by an encoder and its decoder still shows. The tests share no
 * state: they typically encode a value, compare slices at fixed offsets and decode the result
 * again. Integers take four bytes, low byte first; text is UTF-16, low byte first, in zero-padded
 * fields of fixed size.
 */
#include "account_protocol.h"
#include "lobby_protocol.h"
#include "test_support.h"

#include <gtest/gtest.h>

namespace {

// Takes ints so that a call can mix values such as 0xB2 with characters such as 'v'; each is cut
// to its low byte.
Bytes Hex(std::initializer_list<int> values)
{
    Bytes b;
    for (int v : values)
        b.push_back(static_cast<std::uint8_t>(v));
    return b;
}

// The field starts out all zero, which supplies both terminator and padding. The text may have at
// most fieldBytes / 2 units.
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
    // The longest dotted IPv4 address has 15 units, or 30 bytes. The field is 34 bytes (17 units)
    // after the 4-byte code, which makes 38.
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
    // Of these 21 units the first 16, up to 'p', are kept. The 17th unit of the field stays zero,
    // so even a cut text is terminated.
    const Bytes login = EncodeLogin(u"abcdefghijklmnopqrstu");
    EXPECT_EQ(Slice(login, 4, 34), Utf16Field(u"abcdefghijklmnop", 34));
}

TEST(LobbyWire, LoginReplyIsPortLowByteFirst)
{
    // 0xA1B2 has its top bit set in 16 bits: were the port widened as a signed number, the last
    // two bytes would be FF instead of 0. In the second case 1234 is 0x04D2.
    EXPECT_EQ(EncodeLoginReply(0xA1B2), Hex({0xB2, 0xA1, 0, 0}));
    EXPECT_EQ(EncodeLoginReply(1234), Hex({0xD2, 0x04, 0, 0}));
}

TEST(LobbyWire, LogoutIs42Bytes)
{
    // The same code and address layout as LOGIN with a port added: 4 + 34 + 4 = 42. The port 40000
    // is 0x9C40, sent as 40 9C 00 00.
    const Bytes logout = EncodeLogout(u"127.0.0.1", 40000);
    ASSERT_EQ(logout.size(), 42u);
    EXPECT_EQ(Slice(logout, 0, 4), Hex({0, 0, 0, 0}));
    EXPECT_EQ(Slice(logout, 4, 34), Utf16Field(u"127.0.0.1", 34));
    EXPECT_EQ(Slice(logout, 38, 4), Hex({0x40, 0x9C, 0, 0}));
}

TEST(LobbyWire, EntryBlockOffsets)
{
    Bytes block;
    // The wire order is address, port, id, nickname, while the struct starts with the nickname.
    // All the values differ, so swapped fields would be noticed, and the port has four different
    // bytes to show their order. The size is 128 + 4 + 128 + 128 = 388.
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
    // 63 units fill 126 of the 128 bytes, which leaves the last unit as the terminator.
    const std::u16string longText(70, u'x');
    Bytes block;
    AppendEntryBlock(block, UserEntry{{}, {}, longText, 1});
    EXPECT_EQ(Slice(block, 0, 128), Utf16Field(std::u16string(63, u'x'), 128));
}

TEST(LobbyWire, UserListIsHeaderPlus388PerEntry)
{
    // The entries differ only in their ports, so the final comparison also proves that the order
    // is kept.
    const std::vector<UserEntry> users = {{{}, {}, u"127.0.0.1", 1000}, {{}, {}, u"127.0.0.1", 2000},
                                          {{}, {}, u"127.0.0.1", 3000}};
    const Bytes list = EncodeUserList(users);
    ASSERT_EQ(list.size(), 8u + 3 * 388u);
    ASSERT_EQ(list.size(), 1172u);
    EXPECT_EQ(Slice(list, 0, 8), Hex({2, 0, 0, 0, 3, 0, 0, 0}));
    // id and nickname travel as 128 zero bytes.
    EXPECT_EQ(Slice(list, 8 + 388 + 132, 256), Bytes(256, 0));
    // The round trip also shows that the all-zero id and nickname fields come back as empty text.
    auto decoded = DecodeListenerMessage(list);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->code, LOBBY_USER_LIST);
    EXPECT_EQ(decoded->users, users);
}

TEST(LobbyWire, ChatRequestIs392Bytes)
{
    // A request is the code and one entry block, 4 + 388 bytes, so the port sits 128 bytes into
    // the block. 1768 is 0x06E8.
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
    // "abc" takes bytes 0 to 5 and the terminator bytes 6 and 7, so byte 8 belongs to the unit
    // behind it. In the full field, 34 bytes make 17 units of 0x6161, and reading has to end with
    // the field.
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

// A request is decoded only once all its bytes are there, so a reader can keep adding bytes and
// try again. A code other than LOGIN or LOGOUT is complete after four bytes, because the server
// knows no length to wait for; bytes behind it, like the two 9s, do not matter.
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
        // The code is read only where a result exists; a wrong completeness has already been
        // reported above.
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
    // The largest count gives 8 + 388 * 2147483647 = 833223655044 bytes, which needs 64-bit
    // arithmetic. The size is only calculated: with just 8 bytes present, decoding fails.
    const Bytes huge = Hex({2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x7F});
    const auto size = ListenerMessageSize(huge);
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, 8 + 388LL * 0x7FFFFFFF);
    EXPECT_FALSE(DecodeListenerMessage(huge));

    // A negative count is a complete message without entries, and the count is passed on as
    // received.
    const auto negative = DecodeListenerMessage(Hex({2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative->count, -1);
    EXPECT_TRUE(negative->users.empty());

    // With one byte of the count the size is not known yet. Codes 0 and 3 carry no count, so their
    // four bytes are enough to tell the size.
    EXPECT_FALSE(ListenerMessageSize(Hex({2, 0, 0, 0, 1})));
    EXPECT_EQ(ListenerMessageSize(Hex({0, 0, 0, 0})), 4);
    EXPECT_EQ(ListenerMessageSize(Hex({3, 0, 0, 0})), 392);
}

// The account exchange: every layout byte for byte, and what each decoder
// makes of messages cut short, oversized or of unknown kind.

TEST(AccountWire, OpeningHeaderThenPayload)
{
    // The payload has 16 characters, the number expected at offset 42. The header is code 4,
    // action 4, address 34 and length 4, which makes 46 bytes.
    const Bytes payload = BytesOf("n,,n=alice,r=abc");
    const Bytes opening = EncodeAccountOpening(AccountAction::SignIn, u"10.0.0.7", payload);
    ASSERT_EQ(opening.size(), 46u + payload.size());
    EXPECT_EQ(Slice(opening, 0, 4), Hex({4, 0, 0, 0}));
    EXPECT_EQ(Slice(opening, 4, 4), Hex({1, 0, 0, 0}));
    EXPECT_EQ(Slice(opening, 8, 34), Utf16Field(u"10.0.0.7", 34));
    EXPECT_EQ(Slice(opening, 42, 4), Hex({16, 0, 0, 0}));
    EXPECT_EQ(Slice(opening, 46, payload.size()), payload);

    const auto parsed = DecodeAccountOpening(opening);
    ASSERT_EQ(parsed.status, ParseStatus::Ok);
    // The size covers header and payload, here 46 + 16 = 62.
    EXPECT_EQ(parsed.size, opening.size());
    EXPECT_EQ(parsed.value.action, AccountAction::SignIn);
    EXPECT_EQ(parsed.value.ip, u"10.0.0.7");
    EXPECT_EQ(parsed.value.payload, payload);
}

TEST(AccountWire, ReplyAndFrameLayouts)
{
    // A reply has a 12-byte header of status, value and payload length; the value 0xA1B2 again has
    // to come back without a sign.
    const Bytes reply = EncodeAccountReply({AccountStatus::Ok, 0xA1B2, BytesOf("v=xyz")});
    EXPECT_EQ(reply, (Hex({1, 0, 0, 0, 0xB2, 0xA1, 0, 0, 5, 0, 0, 0, 'v', '=', 'x', 'y', 'z'})));
    const auto parsed = DecodeAccountReply(reply);
    ASSERT_EQ(parsed.status, ParseStatus::Ok);
    EXPECT_EQ(parsed.value.status, AccountStatus::Ok);
    EXPECT_EQ(parsed.value.value, 0xA1B2);
    EXPECT_EQ(TextOf(parsed.value.payload), "v=xyz");

    // A frame is only a length and its payload, with no code or status.
    const Bytes frame = EncodeAccountFrame(BytesOf("c=biws"));
    EXPECT_EQ(frame, (Hex({6, 0, 0, 0, 'c', '=', 'b', 'i', 'w', 's'})));
    EXPECT_EQ(DecodeAccountFrame(frame).value, BytesOf("c=biws"));
}

TEST(AccountWire, SignUpAndChangeRecords)
{
    SignUpRecord up{u"kim.min-su_1", u"김민수", {4096, {}, {}, {}}};
    // Rising salt bytes and two different key fills make a shifted or swapped part visible. The
    // record is 128 + 128 + 4 + 16 + 32 + 32 = 340 bytes, and the count 4096 is 0x1000, sent as 00
    // 10 00 00.
    for (std::size_t i = 0; i < 16; ++i)
        up.verifier.salt[i] = static_cast<std::uint8_t>(i + 1);
    up.verifier.storedKey.fill(0xAA);
    up.verifier.serverKey.fill(0x55);
    const Bytes record = EncodeSignUp(up);
    ASSERT_EQ(record.size(), 340u);
    EXPECT_EQ(Slice(record, 0, 128), Utf16Field(u"kim.min-su_1", 128));
    EXPECT_EQ(Slice(record, 128, 128), Utf16Field(u"김민수", 128));
    EXPECT_EQ(Slice(record, 256, 4), Hex({0x00, 0x10, 0, 0}));
    EXPECT_EQ(Slice(record, 260, 16), Hex({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    EXPECT_EQ(Slice(record, 276, 32), Bytes(32, 0xAA));
    EXPECT_EQ(Slice(record, 308, 32), Bytes(32, 0x55));
    const auto back = DecodeSignUp(record);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id, up.id);
    EXPECT_EQ(back->nickname, up.nickname);
    EXPECT_EQ(back->verifier, up.verifier);

    // A change carries no id, so it is 128 bytes shorter than a sign-up: 212. An empty nickname is
    // sent as 128 zero bytes.
    const ChangeRecord change{u"", up.verifier};
    const Bytes changed = EncodeChange(change);
    ASSERT_EQ(changed.size(), 212u);
    EXPECT_EQ(Slice(changed, 0, 128), Bytes(128, 0));
    EXPECT_EQ(Slice(changed, 128, 4), Hex({0x00, 0x10, 0, 0}));
    EXPECT_EQ(DecodeChange(changed)->verifier, up.verifier);
    // Both decoders insist on their exact size: 211 bytes are no change, and 212 bytes are no
    // sign-up.
    EXPECT_FALSE(DecodeChange(Prefix(changed, 211)));
    EXPECT_FALSE(DecodeSignUp(changed));
}

TEST(AccountWire, DecodersRefuseOrWait)
{
    const Bytes signIn = EncodeAccountOpening(AccountAction::SignIn, u"127.0.0.1", BytesOf("n,,n=abc,r=x"));
    // Works on a copy, so each case alters the same untouched opening. The offsets used are 0 for
    // the code, 4 for the action and 42 for the payload length.
    auto withInt = [](Bytes b, std::size_t at, std::int32_t v) {
        PutInt32(b.data() + at, v);
        return b;
    };
    struct Case {
        const char* what;
        Bytes bytes;
        ParseStatus expected;
    };
    // Incomplete means that more bytes could still make the message valid, Bad that none could. So
    // action 0 is refused after 8 bytes, without waiting for the 46-byte header. The payload bound
    // lies between 1024, accepted, and 1025, and a sign-up must have its 340 bytes, so 339 is Bad
    // although the length field matches.
    const Case cases[] = {
        {"code only", Prefix(signIn, 4), ParseStatus::Incomplete},
        {"header cut short", Prefix(signIn, 45), ParseStatus::Incomplete},
        {"payload cut short", Prefix(signIn, signIn.size() - 1), ParseStatus::Incomplete},
        {"another code", withInt(signIn, 0, LOBBY_LOGIN), ParseStatus::Bad},
        {"unknown action", withInt(signIn, 4, 9), ParseStatus::Bad},
        {"unknown action, seen early", Prefix(withInt(signIn, 4, 0), 8), ParseStatus::Bad},
        {"length over the bound", withInt(signIn, 42, 1025), ParseStatus::Bad},
        {"negative length", withInt(signIn, 42, -1), ParseStatus::Bad},
        {"sign-up of the wrong size", EncodeAccountOpening(AccountAction::SignUp, u"", Bytes(339)), ParseStatus::Bad},
        {"largest payload", EncodeAccountOpening(AccountAction::SignIn, u"", Bytes(1024)), ParseStatus::Ok},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeAccountOpening(c.bytes).status, c.expected) << c.what;

    // One byte less than the 12-byte reply header means waiting, while an unknown status or a
    // length over the bound is refused at once.
    const Bytes reply = EncodeAccountReply({AccountStatus::Locked, 30, {}});
    EXPECT_EQ(DecodeAccountReply(Prefix(reply, 11)).status, ParseStatus::Incomplete);
    EXPECT_EQ(DecodeAccountReply(withInt(reply, 0, 8)).status, ParseStatus::Bad);
    EXPECT_EQ(DecodeAccountReply(withInt(reply, 8, 4096)).status, ParseStatus::Bad);
    // An impossible length is refused on sight, since waiting for that many bytes would never end;
    // a plausible one with a byte missing just waits.
    EXPECT_EQ(DecodeAccountFrame(Hex({0xFF, 0xFF, 0xFF, 0x7F})).status, ParseStatus::Bad);
    EXPECT_EQ(DecodeAccountFrame(Hex({2, 0, 0, 0, 'a'})).status, ParseStatus::Incomplete);
}
