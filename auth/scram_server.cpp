/*
 * Runs the checking side of a login as a two-message state machine around one gsasl session. Step
 * hands a client message to gsasl, which calls back for count, salt and keys; the first such
 * request runs the caller's lookup, and its result is kept for the rest of the exchange. The
 * callback reports to Step through Impl: a verifier allows Continue, its absence means UnknownId,
 * and a stored exception is thrown again.
 */
#include "gsasl_handle.h"
#include "scram.h"

#include <exception>
#include <utility>

namespace {

// Copying into the string may throw; Callback catches that before it can reach gsasl.
std::optional<std::string> Base64(const std::uint8_t* data, std::size_t size)
{
    char* out = nullptr;
    if (gsasl_base64_to(reinterpret_cast<const char*>(data), size, &out, nullptr) != GSASL_OK)
        return std::nullopt;
    const GsaslBuffer owner(out);
    return std::string(out);
}

// ScramClient gives no proof for a count such as 4095 or for an empty salt, so a login against
// such a verifier could not succeed.
bool Usable(const ScramVerifier& v) { return IterationsAllowed(v.iterations) && !v.salt.empty(); }

int SetBase64(Gsasl_session* session, Gsasl_property property, const std::uint8_t* data, std::size_t size)
{
    const std::optional<std::string> text = Base64(data, size);
    return text ? gsasl_property_set(session, property, text->c_str()) : GSASL_MALLOC_ERROR;
}

} // namespace

struct ScramServer::Impl {
    enum class Stage { First, Final, Done };

    Lookup lookup;
    std::optional<ScramSession> scram;
    Stage stage = Stage::First;
    // Kept apart from verifier, which is empty both before the lookup and after one that found
    // nothing. It is set before the call, so a miss or an exception is not asked again.
    bool lookedUp = false;
    std::optional<ScramVerifier> verifier;
    // An exception from the lookup may not cross gsasl's C frames; it is
    // thrown again once gsasl has returned.
    std::exception_ptr lookupFailure;
    std::string authId;

    static int Callback(Gsasl* context, Gsasl_session* session, Gsasl_property property) noexcept;
    const ScramVerifier* Verifier(Gsasl_session* session) noexcept;
};

// Null stands alike for a refused ID, an unknown one, an unusable verifier and a lookup that
// threw; only the last leaves a trace, in lookupFailure. The pointer leads into this Impl and
// stays good because verifier is set at most once.
const ScramVerifier* ScramServer::Impl::Verifier(Gsasl_session* session) noexcept
{
    if (!lookedUp) {
        lookedUp = true;
        // gsasl names the client's ID before it asks for salt and count.
        const char* id = gsasl_property_fast(session, GSASL_AUTHID);
        if (id && IsScramId(id) && lookup) {
            try {
                std::optional<ScramVerifier> found = lookup(id);
                if (found && Usable(*found))
                    verifier = std::move(found);
            } catch (...) {
                lookupFailure = std::current_exception();
            }
        }
    }
    return verifier ? &*verifier : nullptr;
}

int ScramServer::Impl::Callback(Gsasl*, Gsasl_session* session, Gsasl_property property) noexcept
{
    auto* self = static_cast<Impl*>(gsasl_session_hook_get(session));
    if (!self)
        return GSASL_NO_CALLBACK;
    const ScramVerifier* v = nullptr;
    switch (property) {
    case GSASL_SCRAM_ITER:
    case GSASL_SCRAM_SALT:
    case GSASL_SCRAM_STOREDKEY:
    case GSASL_SCRAM_SERVERKEY:
        v = self->Verifier(session);
        break;
    default:
        return GSASL_NO_CALLBACK;
    }
    // No verifier: gsasl goes on with defaults, and Step answers UnknownId.
    if (!v)
        return GSASL_NO_CALLBACK;
    // std::to_string and Base64 may throw, and an exception leaving this noexcept function would
    // end the process.
    try {
        switch (property) {
        case GSASL_SCRAM_ITER:
            return gsasl_property_set(session, property, std::to_string(v->iterations).c_str());
        case GSASL_SCRAM_SALT:
            return SetBase64(session, property, v->salt.data(), v->salt.size());
        case GSASL_SCRAM_STOREDKEY:
            return SetBase64(session, property, v->storedKey.data(), v->storedKey.size());
        // Only GSASL_SCRAM_SERVERKEY gets here: the first switch has already returned for
        // properties outside the four.
        default:
            return SetBase64(session, property, v->serverKey.data(), v->serverKey.size());
        }
    } catch (...) {
        return GSASL_MALLOC_ERROR;
    }
}

ScramServer::ScramServer(Lookup lookup) : m_impl(std::make_unique<Impl>())
{
    m_impl->lookup = std::move(lookup);
    // The hook is the Impl's heap address, which stays the same when the ScramServer is moved. If
    // the start fails, scram is empty and Step answers Malformed.
    m_impl->scram = StartScramSession(true, &Impl::Callback, m_impl.get());
}

ScramServer::~ScramServer() = default;
ScramServer::ScramServer(ScramServer&&) noexcept = default;
ScramServer& ScramServer::operator=(ScramServer&&) noexcept = default;

ServerStep ScramServer::Step(std::string_view clientMessage)
{
    using Kind = ServerStep::Kind;
    if (!m_impl || m_impl->stage == Impl::Stage::Done)
        return {Kind::Malformed, {}};
    // Done is set before any work, so each return or exception below ends the attempt unless the
    // first message succeeds and sets Final.
    const Impl::Stage stage = std::exchange(m_impl->stage, Impl::Stage::Done);
    if (!m_impl->scram)
        return {Kind::Malformed, {}};
    // We offer no channel binding, and no logging in to act for another ID:
    // the only gs2 headers taken are those without either. (This also keeps
    // out the empty message, which gsasl would take as "go on".)
    if (stage == Impl::Stage::First && !clientMessage.starts_with("n,,") && !clientMessage.starts_with("y,,"))
        return {Kind::Malformed, {}};

    Gsasl_session* session = m_impl->scram->session.get();
    StepResult r = RunStep(session, clientMessage);
    // Looked at before the result code: a lookup that threw also leaves no verifier, and would
    // otherwise be reported as UnknownId.
    if (m_impl->lookupFailure)
        std::rethrow_exception(std::exchange(m_impl->lookupFailure, nullptr));

    if (stage == Impl::Stage::First) {
        // Copied before the checks below, so AuthId can name the account after UnknownId too.
        if (const char* id = gsasl_property_fast(session, GSASL_AUTHID))
            m_impl->authId = id;
        if (r.rc != GSASL_NEEDS_MORE || r.output.empty())
            return {Kind::Malformed, {}};
        // gsasl has built a server-first message from its defaults by now; it is dropped here, and
        // the stage stays Done.
        if (!m_impl->verifier)
            return {Kind::UnknownId, {}};
        m_impl->stage = Impl::Stage::Final;
        return {Kind::Continue, std::move(r.output)};
    }
    if (r.rc == GSASL_OK && !r.output.empty())
        return {Kind::Authenticated, std::move(r.output)};
    if (r.rc == GSASL_AUTHENTICATION_ERROR)
        return {Kind::WrongPassword, {}};
    return {Kind::Malformed, {}};
}

std::string ScramServer::AuthId() const { return m_impl ? m_impl->authId : std::string(); }
