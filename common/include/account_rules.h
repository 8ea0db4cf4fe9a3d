#pragma once
// What an account's ID and nickname may be: the server checks sign-ups with
// these, the client's dialog the same text before it is sent.

#include "lobby_protocol.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

constexpr std::size_t ACCOUNT_ID_MIN_CHARS = 3;
constexpr std::size_t ACCOUNT_ID_MAX_CHARS = 20;
constexpr std::size_t NICKNAME_MAX_CHARS = 20;

// Each code point takes at most two units, so a nickname always fits the
// lobby's entry field.
static_assert(2 * NICKNAME_MAX_CHARS <= LONG_TEXT_MAX_UNITS);

// 3 to 20 of the ASCII letters, digits, '.', '_' and '-'.
bool IsAllowedAccountId(std::u16string_view id);
// IDs are told apart without regard to ASCII case: this form is what is
// compared and looked up.
std::u16string FoldedAccountId(std::u16string_view id);

// Pieces of a folded ID that read alike in common fonts ("I", "l" and "1";
// "O" and "0"; "rn" and "m"; "vv" and "w"), each with the piece it is taken
// as, replaced in this order.
struct LookAlike {
    std::u16string_view piece;
    std::u16string_view as;
};
inline constexpr LookAlike ACCOUNT_ID_LOOK_ALIKES[] = {
    {u"1", u"l"}, {u"i", u"l"}, {u"0", u"o"}, {u"rn", u"m"}, {u"vv", u"w"},
};
// The folded ID with every look-alike replaced: no two accounts may share it,
// so that no new ID can pass for an existing one in the list.
std::u16string LookAlikeAccountId(std::u16string_view id);

// The nickname with the spaces around it trimmed (the Unicode space
// separators), or nullopt when it may not be used: empty, more than 20 code
// points, a control character (C0, DEL, C1), a line or paragraph separator,
// a bidirectional control, an invisible or format character (the zero-width
// ones, the word joiner and invisible operators, U+FEFF, the soft hyphen,
// U+061C, U+034F, U+180E, the Hangul fillers), a private-use code point, a
// noncharacter or a lone surrogate. The caller composes the text to NFC
// first (Qt's QString::normalized), so that a name is counted and stored
// in one form.
std::optional<std::u16string> NormalisedNickname(std::u16string_view nickname);
