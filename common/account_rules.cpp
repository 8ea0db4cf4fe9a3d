/*
 * Checks account ids and nicknames and gives them uniform spellings. An id is limited to ASCII
 * letters, digits, dot, underscore and hyphen; FoldedAccountId lowers its case, and
 * LookAlikeAccountId builds on that to map similar spellings to one string. Neither of those two
 * checks the id itself. A nickname may hold other Unicode text, so it is trimmed, decoded from
 * UTF-16 and tested code point by code point.
 */
#include "account_rules.h"

namespace {

bool IsIdCharacter(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'.'
        || c == u'_' || c == u'-';
}

// The space separators (Unicode category Zs), all in the BMP.
bool IsSpace(char16_t c)
{
    return c == 0x0020 || c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F
        || c == 0x205F || c == 0x3000;
}

// Code points that would break or hide a line where nicknames are shown, or
// let two names that look the same differ.
bool IsRefusedInNickname(char32_t c)
{
    const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
    // The bidirectional embeddings, overrides and isolates would let a name
    // show itself reversed or carry the text after it along.
    const bool bidi = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x061C;
    const bool invisible = (c >= 0x200B && c <= 0x200F) || (c >= 0x2060 && c <= 0x2064) || c == 0xFEFF
        || c == 0x00AD || c == 0x034F || c == 0x180E || c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0;
    const bool privateUse = (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
    // The mask finds the last two code points of every plane: 0x1FFFE & 0xFFFE is 0xFFFE.
    const bool nonCharacter = (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
    return control || bidi || invisible || privateUse || nonCharacter;
}

bool IsHighSurrogate(char16_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(char16_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

} // namespace

bool IsAllowedAccountId(std::u16string_view id)
{
    if (id.size() < ACCOUNT_ID_MIN_CHARS || id.size() > ACCOUNT_ID_MAX_CHARS)
        return false;
    for (char16_t c : id)
        if (!IsIdCharacter(c))
            return false;
    return true;
}

std::u16string FoldedAccountId(std::u16string_view id)
{
    std::u16string folded(id);
    for (char16_t& c : folded)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
    return folded;
}

std::u16string LookAlikeAccountId(std::u16string_view id)
{
    std::u16string folded = FoldedAccountId(id);
    // Each table entry works on the result of the one before, so the table's order matters, and a
    // piece must not be empty or the scan would never advance. An entry does not rescan its own
    // output: turning "ab" into "c" would make "aabb" into "acb".
    for (const LookAlike& l : ACCOUNT_ID_LOOK_ALIKES) {
        std::u16string replaced;
        for (std::size_t at = 0; at < folded.size();) {
            if (folded.compare(at, l.piece.size(), l.piece) == 0) {
                replaced += l.as;
                at += l.piece.size();
            } else {
                replaced += folded[at++];
            }
        }
        folded = std::move(replaced);
    }
    return folded;
}

std::optional<std::u16string> NormalisedNickname(std::u16string_view nickname)
{
    std::size_t begin = 0;
    std::size_t end = nickname.size();
    // Only the ends are trimmed; spaces inside stay, and a tab at an end is refused below as a
    // control character.
    while (begin < end && IsSpace(nickname[begin]))
        ++begin;
    while (end > begin && IsSpace(nickname[end - 1]))
        --end;
    const std::u16string_view text = nickname.substr(begin, end - begin);

    std::size_t codePoints = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        // A valid pair is consumed whole further down, so a low surrogate met here has no partner.
        if (IsLowSurrogate(text[i]))
            return std::nullopt;
        if (IsHighSurrogate(text[i])) {
            if (i + 1 == text.size() || !IsLowSurrogate(text[i + 1]))
                return std::nullopt;
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, counted as one character.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        if (IsRefusedInNickname(c))
            return std::nullopt;
        ++codePoints;
    }
    if (codePoints == 0 || codePoints > NICKNAME_MAX_CHARS)
        return std::nullopt;
    return std::u16string(text);
}
