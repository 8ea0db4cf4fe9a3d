/*
 * Starts SCRAM-SHA-256 sessions, passes messages through them, clears secrets and checks iteration
 * counts. Both sides of a login get their session from StartScramSession, which ties a callback
 * and a hook to it, and then call RunStep for each message. gsasl calls the callback from inside
 * gsasl_step, so the hooked object must keep its address and outlive the steps.
 */
#include "gsasl_handle.h"

#include "scram.h"

#include <charconv>
#include <cstring>
#include <string.h>

void GsaslWipeFree::operator()(char* text) const
{
    // The length comes from strlen, so the text must end in NUL. unique_ptr calls this only for a
    // non-null pointer.
    explicit_bzero(text, std::strlen(text));
    gsasl_free(text);
}

std::optional<ScramSession> StartScramSession(bool server, Gsasl_callback_function callback, void* hook)
{
    Gsasl* context = nullptr;
    if (gsasl_init(&context) != GSASL_OK)
        return std::nullopt;
    // From here the context has an owner, so a failed start below still ends in gsasl_done.
    ScramSession s{GsaslContext(context), nullptr};
    gsasl_callback_set(context, callback);
    Gsasl_session* session = nullptr;
    const int rc = server ? gsasl_server_start(context, "SCRAM-SHA-256", &session)
                          : gsasl_client_start(context, "SCRAM-SHA-256", &session);
    if (rc != GSASL_OK)
        return std::nullopt;
    s.session.reset(session);
    gsasl_session_hook_set(session, hook);
    return s;
}

StepResult RunStep(Gsasl_session* session, std::string_view input)
{
    if (input.find('\0') != std::string_view::npos)
        return {};
    // A copy that ends in NUL: the network's bytes do not.
    const std::string terminated(input);
    char* out = nullptr;
    std::size_t outLength = 0;
    StepResult result;
    result.rc = gsasl_step(session, terminated.c_str(), terminated.size(), &out, &outLength);
    const GsaslBuffer owner(out);
    if ((result.rc == GSASL_OK || result.rc == GSASL_NEEDS_MORE) && out)
        result.output.assign(out, outLength);
    return result;
}

void WipeProperty(Gsasl_session* session, Gsasl_property property)
{
    // The buffer is gsasl's own malloc'd copy; only the accessor is const.
    if (const char* value = gsasl_property_fast(session, property))
        explicit_bzero(const_cast<char*>(value), std::strlen(value));
    gsasl_property_free(session, property);
}

bool IterationsAllowed(long long iterations)
{
    return iterations >= SCRAM_ITERATIONS && iterations <= SCRAM_MAX_ITERATIONS;
}

std::optional<int> AllowedIterations(const char* text)
{
    if (!text)
        return std::nullopt;
    const char* end = text + std::strlen(text);
    long long value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    // Text after the digits is refused: "4096x" parses as 4096 but leaves stop before end. The
    // upper bound of 1048576 makes the cast to int lossless.
    if (error != std::errc{} || stop != end || !IterationsAllowed(value))
        return std::nullopt;
    return static_cast<int>(value);
}
