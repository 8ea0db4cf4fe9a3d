// What sign-up accepts as an ID and a nickname.

#include "account_rules.h"

#include <QString>
#include <gtest/gtest.h>

namespace {

std::string Shown(std::u16string_view text)
{
    return QString::fromUtf16(text.data(), static_cast<qsizetype>(text.size())).toStdString();
}

std::u16string Repeated(std::u16string_view piece, int times)
{
    std::u16string s;
    for (int i = 0; i < times; ++i)
        s += piece;
    return s;
}

} // namespace

TEST(AccountRules, IdsOfThreeToTwentyAsciiLettersDigitsAndDotUnderscoreDash)
{
    struct Case {
        std::u16string id;
        bool allowed;
    };
    const Case cases[] = {
        {u"ab", false},
        {u"abc", true},
        {std::u16string(20, u'x'), true},
        {std::u16string(21, u'x'), false},
        {u"Kim.Cheol_su-7", true},
        {u"...", true},
        {u"kim cheolsu", false},
        {u"철수야", false},
        {u"kim@home", false},
        {u"ｋｉｍ", false}, // full-width letters are not ASCII
        {std::u16string(u"abc\0", 4), false},
        {u"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsAllowedAccountId(c.id), c.allowed) << Shown(c.id);
}

TEST(AccountRules, IdsFoldOnlyAsciiCase)
{
    EXPECT_EQ(FoldedAccountId(u"Kim.CHEOL_su-Z9"), u"kim.cheol_su-z9");
    EXPECT_EQ(FoldedAccountId(u"ÄÖ철"), u"ÄÖ철");
}

TEST(AccountRules, IdsThatReadAlikeFoldToOneForm)
{
    const struct {
        std::u16string a;
        std::u16string b;
        bool same;
    } cases[] = {
        {u"alice", u"aIice", true}, // capital i
        {u"alice", u"a1ice", true},
        {u"bill", u"BIII", true},
        {u"bob0", u"BOBO", true},
        {u"kim", u"krnim", false},
        {u"kim", u"kirn", true}, // rn reads as m
        {u"vvang", u"wang", true},
        {u"alice", u"alicia", false},
        {u"kim.lee", u"kim_lee", false},
        {u"park", u"pork", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LookAlikeAccountId(c.a) == LookAlikeAccountId(c.b), c.same) << Shown(c.a) << " / " << Shown(c.b);
    // The replacements run in their order on the case-folded ID.
    EXPECT_EQ(LookAlikeAccountId(u"Rn1O0vvI"), u"mloowl");
}

TEST(AccountRules, NicknamesAreTrimmedAndCountedInCodePoints)
{
    const std::u16string hangul20 = Repeated(u"가", 20);
    const std::u16string emoji20 = Repeated(u"\U0001F600", 20);
    struct Case {
        std::u16string nickname;
        std::optional<std::u16string> normalised;
    };
    const Case cases[] = {
        {u"  철수  ", u"철수"},
        {u"\u3000홍 길동\u00a0", u"홍 길동"}, // ideographic and no-break spaces trim; inner ones stay
        {hangul20, hangul20},
        {u" " + hangul20 + u" ", hangul20}, // trimmed before counting
        {hangul20 + u"가", std::nullopt},
        {emoji20, emoji20}, // 40 units
        {emoji20 + u"a", std::nullopt},
        {u"a\tb", std::nullopt},
        {u"\t철수", std::nullopt},
        {u"철수\n", std::nullopt},
        {u"del\u007f", std::nullopt},
        {u"c1\u0085", std::nullopt},
        {u"line\u2028break", std::nullopt},
        {u"para\u2029break", std::nullopt},
        {u"evil\u202Egnp.exe", std::nullopt},
        {u"isolated\u2066x\u2069", std::nullopt},
        // Invisible and format characters would let two names that look
        // the same differ: the zero-width joiner inside emoji goes with them.
        {u"👨‍👩‍👧 family", std::nullopt},
        {u"😀 smile", u"😀 smile"},
        {u"철​수", std::nullopt},
        {u"철‏수", std::nullopt},
        {u"철⁠수", std::nullopt},
        {u"철⁤수", std::nullopt},
        {u"﻿철수", std::nullopt},
        {u"철­수", std::nullopt},
        {u"철؜수", std::nullopt},
        {u"ㅤ", std::nullopt}, // a Hangul filler, which shows as nothing
        {u"철수ᅟ", std::nullopt},
        {u"철수", std::nullopt}, // private use
        {u"철󰀁수", std::nullopt},
        {u"철􏿽수", std::nullopt},
        {u"철﷐수", std::nullopt}, // noncharacters
        {u"철￾수", std::nullopt},
        {u"철🿿수", std::nullopt},
        {u"철⁥수", u"철⁥수"}, // unassigned, not a format character
        {u"𠀀", u"𠀀"}, // a CJK ideograph beyond the BMP
        {std::u16string{u'a', char16_t(0xD83D)}, std::nullopt}, // high surrogate at the end
        {std::u16string{char16_t(0xDE00), u'a'}, std::nullopt}, // low surrogate alone
        {std::u16string{char16_t(0xDE00), char16_t(0xD83D)}, std::nullopt}, // a pair the wrong way round
        {u"   ", std::nullopt},
        {u"", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<std::u16string> got = NormalisedNickname(c.nickname);
        EXPECT_EQ(got, c.normalised) << Shown(c.nickname);
        if (got) {
            EXPECT_LE(got->size(), LONG_TEXT_MAX_UNITS);
        }
    }
}
