/*
 * Turns a password into the keys a server stores, and decides which IDs are allowed. The
 * MakeScramVerifier without a salt draws a random one and calls the other, which prepares the
 * password, stretches it and has gsasl derive the stored and server keys.
 */
#include "gsasl_handle.h"
#include "scram.h"
#include "stretch.h"

#include <algorithm>
#include <cstring>
#include <string.h>

static_assert(GSASL_HASH_SHA256_SIZE == SCRAM_KEY_BYTES);

bool IsScramId(std::string_view id)
{
    // Neither ',' nor '=' passes, the two characters SCRAM has to escape in a name. Bytes of
    // non-ASCII UTF-8 letters fail too, whatever the locale.
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

std::optional<ScramVerifier> MakeScramVerifier(const SecretString& password, int iterations)
{
    // A fresh salt gives two accounts with the same password different keys.
    std::vector<std::uint8_t> salt(SCRAM_SALT_BYTES);
    if (gsasl_random(reinterpret_cast<char*>(salt.data()), salt.size()) != GSASL_OK)
        return std::nullopt;
    return MakeScramVerifier(password, salt, iterations);
}

std::optional<ScramVerifier> MakeScramVerifier(const SecretString& password, std::span<const std::uint8_t> salt,
                                               int iterations)
{
    // PreparedPassword reads a C string, so without the NUL check "ab", NUL, "cd" would yield the
    // same keys as "ab".
    if (!IterationsAllowed(iterations) || salt.empty() || password.Empty() ||
        password.View().find('\0') != std::string_view::npos)
        return std::nullopt;

    // The client prepares the password so before deriving its keys; ours
    // must come from the same bytes.
    const std::optional<SecretString> prepared = PreparedPassword(password);
    // SASLprep maps some characters to nothing: a password of soft hyphens alone passes the first
    // check and is empty here.
    if (!prepared || prepared->Empty())
        return std::nullopt;
    const std::optional<SecretString> salted = SaltedPassword(*prepared, salt, iterations);
    if (!salted)
        return std::nullopt;

    char clientKey[GSASL_HASH_MAX_SIZE];
    char serverKey[GSASL_HASH_MAX_SIZE];
    char storedKey[GSASL_HASH_MAX_SIZE];
    const int rc = gsasl_scram_secrets_from_salted_password(GSASL_HASH_SHA256, salted->View().data(), clientKey,
                                                            serverKey, storedKey);
    // With it one logs in as the user, as with the salted password.
    explicit_bzero(clientKey, sizeof clientKey);
    if (rc != GSASL_OK)
        return std::nullopt;

    ScramVerifier v;
    v.iterations = iterations;
    v.salt.assign(salt.begin(), salt.end());
    std::memcpy(v.storedKey.data(), storedKey, SCRAM_KEY_BYTES);
    std::memcpy(v.serverKey.data(), serverKey, SCRAM_KEY_BYTES);
    return v;
}
