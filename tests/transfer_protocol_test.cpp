/*
 * Pins the byte layout of the file connection's name and size fields, the derived port, and the
 * arithmetic and text of the percentage line. The functions are called directly, with no socket or
 * event loop. Field lays out name bytes by hand, so the encoder and the decoder are each held to a
 * fixed layout and not just to each other.
 */
#include "file_protocol.h"
#include "transfer_progress.h"

#include <gtest/gtest.h>

namespace {

// Writes each unit low byte first, so 0xAC00 becomes 00 AC, and leaves the rest zero. At most 256
// units fit; more would write past the end.
Bytes Field(std::initializer_list<std::uint16_t> units)
{
    Bytes b(FILE_NAME_BYTES, 0);
    std::size_t i = 0;
    for (std::uint16_t u : units) {
        b[i++] = static_cast<std::uint8_t>(u & 0xFF);
        b[i++] = static_cast<std::uint8_t>(u >> 8);
    }
    return b;
}

} // namespace

TEST(FileNameField, EncodesUtf16LeWithZeroUnitAndZeroFill)
{
    const auto field = EncodeFileName(u"가a.txt");
    ASSERT_TRUE(field);
    EXPECT_EQ(Bytes(field->begin(), field->end()), Field({0xAC00, 'a', '.', 't', 'x', 't'}));

    const std::u16string longest(FILE_NAME_MAX_UNITS, u'n');
    const auto full = EncodeFileName(longest);
    ASSERT_TRUE(full);
    // 255 units fill bytes 0 to 509, so the last one starts at 508.
    EXPECT_EQ((*full)[508], 'n');
    EXPECT_EQ((*full)[510], 0); // the zero unit always fits
    EXPECT_EQ((*full)[511], 0);
    EXPECT_EQ(DecodeFileName(*full), longest);

    // A 256th unit would take the place of the closing zero unit.
    EXPECT_FALSE(EncodeFileName(std::u16string(FILE_NAME_MAX_UNITS + 1, u'n')));
    // The explicit length keeps the zero inside the string. Decoding would stop there and lose the
    // "b", so encoding refuses it.
    EXPECT_FALSE(EncodeFileName(std::u16string(u"a\0b", 3)));
}

TEST(FileNameField, DecodesUpToFirstZeroUnitAndAtMost255Units)
{
    struct Case {
        const char* what;
        Bytes field;
        std::u16string name;
    };
    // Two 'x' bytes (0x78) read as one unit, U+7878. In the short input the last 'b' lacks its
    // high byte, which reads as zero.
    const Case cases[] = {
        {"plain", Field({'a', 'b'}), u"ab"},
        {"bytes after the zero unit are ignored", Field({'a', 0, 'b'}), u"a"},
        {"no zero unit: first 255 units", Bytes(FILE_NAME_BYTES, 'x'), std::u16string(255, u'\u7878')},
        {"short input reads as zero-filled", Bytes{'a', 0, 'b'}, u"ab"},
        {"empty input", Bytes{}, u""},
        {"input past 512 bytes is not read", Bytes(FILE_NAME_BYTES + 64, 'x'), std::u16string(255, u'\u7878')},
    };
    for (const Case& c : cases)
        EXPECT_EQ(DecodeFileName(c.field), c.name) << c.what;
}

TEST(FileNameField, ReceivedNamesKeepOnlyTheirLastPartAndRefuseTheRest)
{
    struct Case {
        std::u16string sent;
        std::optional<std::u16string> stored;
    };
    // Slash, backslash and colon all end a part, so "C:x" keeps "x". Three dots are an ordinary
    // name, unlike one or two.
    const Case cases[] = {
        {u"report.txt", u"report.txt"},
        {u"../x", u"x"},
        {u"a/b", u"b"},
        {u"C:x", u"x"},
        {u"C:\\Users\\kim\\..\\secret.doc", u"secret.doc"},
        {u"...", u"..."},
        {u"..", std::nullopt},
        {u".", std::nullopt},
        {u"a/..", std::nullopt},
        {u"dir/", std::nullopt},
        {u"", std::nullopt},
    };
    EXPECT_EQ(ReceivedFileName(Field({})), std::nullopt);
    for (const Case& c : cases) {
        const auto field = EncodeFileName(c.sent);
        ASSERT_TRUE(field);
        EXPECT_EQ(ReceivedFileName(*field), c.stored) << QString::fromStdU16String(c.sent).toStdString();
    }
}

TEST(FileSizeField, IsInt32LittleEndianAndShortInputReadsAsZeros)
{
    // -10 is 0xFFFFFFF6 in two's complement, and the low byte F6 goes first.
    const FileSizeField f = EncodeFileSize(-10);
    EXPECT_EQ(Bytes(f.begin(), f.end()), (Bytes{0xF6, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(DecodeFileSize(Bytes{0x00, 0x10, 0x00, 0x00}), 4096);
    EXPECT_EQ(DecodeFileSize(Bytes{0xFF, 0xFF, 0xFF, 0x7F}), 0x7FFFFFFF);
    EXPECT_EQ(DecodeFileSize(Bytes{0x01, 0x02}), 0x0201);
    EXPECT_EQ(DecodeFileSize(Bytes{}), 0);
}

TEST(FilePort, AddsOffsetAsSixteenBitPort)
{
    // The offset is 256: 5000 gives 5256, while 65535 + 256 = 65791 wraps by 65536 to 255.
    EXPECT_EQ(FilePort(5000), 5256);
    EXPECT_EQ(FilePort(65535), 255);
    EXPECT_EQ(FilePort(-1), 255);
}

TEST(TransferPercentage, CountsWholeKiBAndBytesBelowOneKiB)
{
    struct Case {
        std::int64_t done;
        std::int64_t total;
        int percent;
    };
    // From 1 KiB up both numbers are cut to whole KiB first: 204923 bytes are 200 KiB, and 4 of
    // 200 is 2%. Smaller totals count bytes, rounded down: 599 of 600 is 99%.
    const Case cases[] = {
        {4096, 204923, 2}, // 4 KiB of 200 KiB
        {204923, 204923, 100},
        {1023, 2047, 0}, // whole KiB: nothing yet
        {1024, 2047, 100}, // and everything after the first whole KiB
        {0x7FFFFFFF, 0x7FFFFFFF, 100}, // no overflow just below 2 GiB
        {0x40000000, 0x7FFFFFFF, 50},
        {1, 600, 0},
        {6, 600, 1},
        {599, 600, 99},
        {600, 600, 100},
        {1, 1, 100},
        {10, 0, 0}, // no divisor
        {10, -5, 0},
        {5000, 1000, 100}, // more than announced never goes past 100
    };
    for (const Case& c : cases)
        EXPECT_EQ(TransferPercentage(c.done, c.total), c.percent) << c.done << " of " << c.total;
}

TEST(TransferPercentage, LineIsRightAlignedInThreePlaces)
{
    EXPECT_EQ(PercentageLine(1), QStringLiteral("전송률 =   1%"));
    EXPECT_EQ(PercentageLine(42), QStringLiteral("전송률 =  42%"));
    EXPECT_EQ(PercentageLine(100), QStringLiteral("전송률 = 100%"));
}
