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
// compared and kept unique.
std::u16string FoldedAccountId(std::u16string_view id);

// The nickname with the spaces around it trimmed (the Unicode space
// separators), or nullopt when it may not be used: empty, more than 20 code
// points, a control character (C0, DEL, C1), a line or paragraph separator,
// or a lone surrogate.
std::optional<std::u16string> NormalisedNickname(std::u16string_view nickname);
