#include "gsasl_handle.h"
#include "scram.h"

#include <algorithm>
#include <cstring>
#include <string.h>

namespace {

// gsasl's output of SASLprep, cleared before it is freed.
struct WipeFree {
    void operator()(char* text) const
    {
        explicit_bzero(text, std::strlen(text));
        gsasl_free(text);
    }
};

static_assert(GSASL_HASH_SHA256_SIZE == SCRAM_KEY_BYTES);

} // namespace

bool IsScramId(std::string_view id)
{
    return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || c == '-';
    });
}

std::optional<ScramVerifier> MakeScramVerifier(const SecretString& password, int iterations)
{
    std::vector<std::uint8_t> salt(SCRAM_SALT_BYTES);
    if (gsasl_random(reinterpret_cast<char*>(salt.data()), salt.size()) != GSASL_OK)
        return std::nullopt;
    return MakeScramVerifier(password, salt, iterations);
}

std::optional<ScramVerifier> MakeScramVerifier(const SecretString& password, std::span<const std::uint8_t> salt,
                                               int iterations)
{
    if (!IterationsAllowed(iterations) || salt.empty() || password.Empty() ||
        password.View().find('\0') != std::string_view::npos)
        return std::nullopt;

    // The client prepares the password so before deriving its keys; ours
    // must come from the same bytes. A second SASLprep (inside the
    // derivation) leaves prepared text as it is.
    char* out = nullptr;
    if (gsasl_saslprep(password.CStr(), GSASL_ALLOW_UNASSIGNED, &out, nullptr) != GSASL_OK)
        return std::nullopt;
    const std::unique_ptr<char, WipeFree> prepared(out);
    if (!prepared || *prepared == '\0')
        return std::nullopt;

    char saltedPassword[GSASL_HASH_MAX_SIZE];
    char clientKey[GSASL_HASH_MAX_SIZE];
    char serverKey[GSASL_HASH_MAX_SIZE];
    char storedKey[GSASL_HASH_MAX_SIZE];
    const int rc = gsasl_scram_secrets_from_password(
        GSASL_HASH_SHA256, prepared.get(), static_cast<unsigned>(iterations),
        reinterpret_cast<const char*>(salt.data()), salt.size(), saltedPassword, clientKey, serverKey, storedKey);
    // Either one logs in as the user.
    explicit_bzero(saltedPassword, sizeof saltedPassword);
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
