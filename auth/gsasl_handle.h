#pragma once
// Owners for GNU SASL's handles and buffers, and what both sides of the
// exchange share. Private to the library.

#include <gsasl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct GsaslDone {
    void operator()(Gsasl* context) const { gsasl_done(context); }
};
struct GsaslFinish {
    void operator()(Gsasl_session* session) const { gsasl_finish(session); }
};
struct GsaslFree {
    void operator()(char* buffer) const { gsasl_free(buffer); }
};
using GsaslContext = std::unique_ptr<Gsasl, GsaslDone>;
using GsaslSession = std::unique_ptr<Gsasl_session, GsaslFinish>;
using GsaslBuffer = std::unique_ptr<char, GsaslFree>;
// For gsasl's buffers that hold a secret (a prepared password, a salted one
// in hex): cleared before they are freed.
struct GsaslWipeFree {
    void operator()(char* text) const;
};
using GsaslSecretBuffer = std::unique_ptr<char, GsaslWipeFree>;

// A context of its own and one SCRAM-SHA-256 session in it; the session goes
// first, as gsasl requires. The callback finds its object through the hook.
struct ScramSession {
    GsaslContext context;
    GsaslSession session;
};
[[nodiscard]] std::optional<ScramSession> StartScramSession(bool server, Gsasl_callback_function callback,
                                                            void* hook);

struct StepResult {
    int rc = GSASL_MECHANISM_PARSE_ERROR;
    std::string output;
};
// gsasl reads some fields as C strings, so a NUL inside fails here instead.
[[nodiscard]] StepResult RunStep(Gsasl_session* session, std::string_view input);

// gsasl frees its copy of a property without clearing it.
void WipeProperty(Gsasl_session* session, Gsasl_property property);

// A count in decimal text, as gsasl keeps GSASL_SCRAM_ITER, when it is
// one IterationsAllowed takes.
[[nodiscard]] std::optional<int> AllowedIterations(const char* text);
[[nodiscard]] bool IterationsAllowed(long long iterations);
