#include "chat_invitation.h"
#include "chat_record.h"

#include <gtest/gtest.h>

namespace {

std::u16string TextUnits(const ChatRecordBytes& bytes)
{
    std::u16string units;
    for (std::size_t i = 0; i < CHAT_TEXT_BYTES; i += 2)
        units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return units;
}

} // namespace

TEST(ChatRecordWire, TextIsZeroEndedUtf16LeAndCodeIsLittleEndianAtTheEnd)
{
    struct Case {
        std::u16string text;
        std::uint16_t code;
        std::u16string expectedText;
    };
    const std::u16string longText(600, u'a');
    const Case cases[] = {
        {u"hi", 0, u"hi"},
        {u"", CHAT_QUIT, u""},
        {u"안녕하세요", 3, u"안녕하세요"},
        {u"127.0.0.1", 0xA1B2, u"127.0.0.1"}, // a hello: the port in the code
        {longText, 0, longText.substr(0, 511)}, // cut after the 511th unit
    };
    for (const Case& c : cases) {
        const ChatRecordBytes bytes = EncodeChatRecord(c.text, c.code);
        ASSERT_EQ(bytes.size(), 1026u);
        const std::u16string units = TextUnits(bytes);
        // The text, then zero units to the end of the 512-unit field.
        EXPECT_EQ(units.substr(0, c.expectedText.size()), c.expectedText);
        EXPECT_EQ(units.substr(c.expectedText.size()), std::u16string(512 - c.expectedText.size(), u'\0'));
        EXPECT_EQ(bytes[1024], c.code & 0xFF);
        EXPECT_EQ(bytes[1025], c.code >> 8);
        EXPECT_EQ(DecodeChatRecord(bytes), (ChatRecord{c.expectedText, c.code}));
    }
}

TEST(ChatRecordWire, ReaderStopsAtFirstZeroUnitAndNeverReadsPastTheField)
{
    ChatRecordBytes bytes{};
    bytes[0] = 'a';
    bytes[4] = 'b'; // after the zero unit at index 1
    EXPECT_EQ(DecodeChatRecord(bytes).text, u"a");

    // No zero unit at all: the 512 units of the field, the code not taken as text.
    bytes.fill('x');
    const ChatRecord full = DecodeChatRecord(bytes);
    EXPECT_EQ(full.text, std::u16string(512, u'\x7878'));
    EXPECT_EQ(full.code, 0x7878);
}

TEST(ChatRecordWire, OnlyEmptyTextWithCodeZeroCarriesNothing)
{
    EXPECT_TRUE(IsEmptyChatRecord({u"", 0}));
    EXPECT_FALSE(IsEmptyChatRecord({u"", 3}));
    EXPECT_FALSE(IsEmptyChatRecord({u" ", 0}));
}

TEST(ChatInvitation, BasePortFollowsRowPort)
{
    struct Case {
        std::int32_t rowPort;
        std::int32_t base;
    };
    const Case cases[] = {
        {1000, 1768},
        {65022, 65790}, // the largest port that still gets + 768
        {65023, 64767},
        {0, 768},
        {65535, 65279},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ChatBasePort(c.rowPort), c.base) << c.rowPort;
}
