/*
 * Takes a password to its salted form in two steps: gsasl normalizes the text, then OpenSSL's
 * PBKDF2 stretches it. Both results are SecretStrings, cleared when dropped.
 */
#include "stretch.h"

#include "gsasl_handle.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <string_view>

std::optional<SecretString> PreparedPassword(const SecretString& password)
{
    char* out = nullptr;
    if (gsasl_saslprep(password.CStr(), GSASL_ALLOW_UNASSIGNED, &out, nullptr) != GSASL_OK)
        return std::nullopt;
    const GsaslSecretBuffer prepared(out);
    if (!prepared)
        return std::nullopt;
    // This is a copy; gsasl's own buffer is wiped as prepared goes out of scope.
    return SecretString(prepared.get());
}

std::optional<SecretString> SaltedPassword(const SecretString& prepared, std::span<const std::uint8_t> salt,
                                           int iterations)
{
    if (!IterationsAllowed(iterations))
        return std::nullopt;
    unsigned char out[SCRAM_KEY_BYTES];
    const int ok = PKCS5_PBKDF2_HMAC(prepared.CStr(), static_cast<int>(prepared.View().size()),
                                     salt.data(), static_cast<int>(salt.size()), iterations, EVP_sha256(),
                                     static_cast<int>(sizeof out), out);
    std::optional<SecretString> salted;
    // The 32 bytes are raw and may include zeros, so the length is given and readers must use
    // View, not CStr as text.
    if (ok == 1)
        salted.emplace(std::string_view(reinterpret_cast<const char*>(out), sizeof out));
    OPENSSL_cleanse(out, sizeof out);
    return salted;
}
