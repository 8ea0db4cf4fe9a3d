#include "gsasl_handle.h"
#include "scram.h"
#include "stretch.h"

#include <cstring>
#include <new>
#include <vector>

namespace {

// The salt gsasl took from server-first, in base64 as it came; nullopt
// when it is none.
std::optional<std::vector<std::uint8_t>> ServerSalt(Gsasl_session* session)
{
    const char* text = gsasl_property_fast(session, GSASL_SCRAM_SALT);
    char* out = nullptr;
    std::size_t length = 0;
    if (!text || gsasl_base64_from(text, std::strlen(text), &out, &length) != GSASL_OK)
        return std::nullopt;
    const GsaslBuffer owner(out);
    if (!out || length == 0)
        return std::nullopt;
    return std::vector<std::uint8_t>(out, out + length);
}

} // namespace

struct ScramClient::Impl {
    enum class Stage { Start, SentFirst, SentFinal, Done };

    std::string id;
    SecretString password;
    std::optional<ScramSession> scram;
    Stage stage = Stage::Start;

    static int Callback(Gsasl* context, Gsasl_session* session, Gsasl_property property) noexcept;
    // The password stretched by the server's salt and count, in hex as gsasl
    // takes it.
    int SetSaltedPassword(Gsasl_session* session) noexcept;

    // Ours, and the copies gsasl keeps as properties, whatever became of
    // the step. (Its own temporaries are out of our reach.)
    void ForgetPassword()
    {
        password = SecretString();
        if (scram) {
            WipeProperty(scram->session.get(), GSASL_PASSWORD);
            WipeProperty(scram->session.get(), GSASL_SCRAM_SALTED_PASSWORD);
        }
    }
};

int ScramClient::Impl::Callback(Gsasl*, Gsasl_session* session, Gsasl_property property) noexcept
{
    auto* self = static_cast<Impl*>(gsasl_session_hook_get(session));
    if (!self)
        return GSASL_NO_CALLBACK;
    switch (property) {
    case GSASL_AUTHID:
        return gsasl_property_set(session, GSASL_AUTHID, self->id.c_str());
    case GSASL_SCRAM_SALTED_PASSWORD:
        return self->SetSaltedPassword(session);
    default:
        // Not even GSASL_PASSWORD: gsasl would stretch it far more slowly.
        return GSASL_NO_CALLBACK;
    }
}

int ScramClient::Impl::SetSaltedPassword(Gsasl_session* session) noexcept
{
    // gsasl has taken the server's salt and count by now: a weak count, or
    // one that would hold us for minutes, gets no proof and the step fails.
    const std::optional<int> iterations = AllowedIterations(gsasl_property_fast(session, GSASL_SCRAM_ITER));
    if (password.Empty() || !iterations)
        return GSASL_NO_CALLBACK;
    try {
        const std::optional<std::vector<std::uint8_t>> salt = ServerSalt(session);
        const std::optional<SecretString> prepared = salt ? PreparedPassword(password) : std::nullopt;
        const std::optional<SecretString> salted =
            prepared ? SaltedPassword(*prepared, *salt, *iterations) : std::nullopt;
        if (!salted)
            return GSASL_NO_CALLBACK;
        char* out = nullptr;
        std::size_t length = 0;
        if (gsasl_hex_to(salted->View().data(), salted->View().size(), &out, &length) != GSASL_OK)
            return GSASL_MALLOC_ERROR;
        const GsaslSecretBuffer hex(out);
        return gsasl_property_set(session, GSASL_SCRAM_SALTED_PASSWORD, hex.get());
    } catch (const std::bad_alloc&) {
        return GSASL_MALLOC_ERROR;
    }
}

ScramClient::ScramClient(std::string id, SecretString password) : m_impl(std::make_unique<Impl>())
{
    m_impl->id = std::move(id);
    m_impl->password = std::move(password);
    m_impl->scram = StartScramSession(false, &Impl::Callback, m_impl.get());
}

ScramClient::~ScramClient() = default;
ScramClient::ScramClient(ScramClient&&) noexcept = default;
ScramClient& ScramClient::operator=(ScramClient&&) noexcept = default;

std::optional<std::string> ScramClient::First()
{
    if (!m_impl || m_impl->stage != Impl::Stage::Start)
        return std::nullopt;
    m_impl->stage = Impl::Stage::Done;
    if (!m_impl->scram || !IsScramId(m_impl->id) || m_impl->password.Empty()) {
        m_impl->ForgetPassword();
        return std::nullopt;
    }
    StepResult r = RunStep(m_impl->scram->session.get(), {});
    if (r.rc != GSASL_NEEDS_MORE || r.output.empty()) {
        m_impl->ForgetPassword();
        return std::nullopt;
    }
    m_impl->stage = Impl::Stage::SentFirst;
    return std::move(r.output);
}

std::optional<std::string> ScramClient::Final(std::string_view serverFirst)
{
    if (!m_impl || m_impl->stage != Impl::Stage::SentFirst)
        return std::nullopt;
    m_impl->stage = Impl::Stage::Done;
    StepResult r = RunStep(m_impl->scram->session.get(), serverFirst);
    m_impl->ForgetPassword();
    if (r.rc != GSASL_NEEDS_MORE || r.output.empty())
        return std::nullopt;
    m_impl->stage = Impl::Stage::SentFinal;
    return std::move(r.output);
}

bool ScramClient::VerifyServer(std::string_view serverFinal)
{
    if (!m_impl || m_impl->stage != Impl::Stage::SentFinal)
        return false;
    m_impl->stage = Impl::Stage::Done;
    return RunStep(m_impl->scram->session.get(), serverFinal).rc == GSASL_OK;
}
