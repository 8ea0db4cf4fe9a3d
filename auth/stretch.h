#pragma once
// The password stretched into SCRAM's SaltedPassword, Hi() of RFC 5802, by
// the crypto library: gsasl's own PBKDF2 here is several times slower, and
// a new account's count keeps a processor busy for the whole of it. The
// verifier's keys and the client's proof both come from this. Private to
// the library.

#include "scram.h"

#include <cstdint>
#include <optional>
#include <span>

// gsasl's SASLprep of the password (unassigned code points allowed), as
// both sides prepare it; nullopt when it fails. May be empty.
[[nodiscard]] std::optional<SecretString> PreparedPassword(const SecretString& password);

// SCRAM_KEY_BYTES of PBKDF2-HMAC-SHA256 over the prepared password;
// nullopt when the crypto library fails or the count is not one
// IterationsAllowed takes.
[[nodiscard]] std::optional<SecretString> SaltedPassword(const SecretString& prepared,
                                                         std::span<const std::uint8_t> salt, int iterations);
