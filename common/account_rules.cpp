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

// Characters that would break or hide a line where nicknames are shown.
bool IsRefusedInNickname(char16_t c)
{
    // The bidirectional embeddings, overrides and isolates would let a name
    // show itself reversed or carry the text after it along.
    const bool bBidiControl = (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || bBidiControl;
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

std::optional<std::u16string> NormalisedNickname(std::u16string_view nickname)
{
    std::size_t begin = 0;
    std::size_t end = nickname.size();
    while (begin < end && IsSpace(nickname[begin]))
        ++begin;
    while (end > begin && IsSpace(nickname[end - 1]))
        --end;
    const std::u16string_view text = nickname.substr(begin, end - begin);

    std::size_t codePoints = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t c = text[i];
        if (IsRefusedInNickname(c) || IsLowSurrogate(c))
            return std::nullopt;
        if (IsHighSurrogate(c)) {
            if (i + 1 == text.size() || !IsLowSurrogate(text[i + 1]))
                return std::nullopt;
            ++i;
        }
        ++codePoints;
    }
    if (codePoints == 0 || codePoints > NICKNAME_MAX_CHARS)
        return std::nullopt;
    return std::u16string(text);
}
