#include "gsasl_handle.h"
#include "scram.h"

struct ScramClient::Impl {
    enum class Stage { Start, SentFirst, SentFinal, Done };

    std::string id;
    SecretString password;
    std::optional<ScramSession> scram;
    Stage stage = Stage::Start;

    static int Callback(Gsasl* context, Gsasl_session* session, Gsasl_property property) noexcept;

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
    case GSASL_PASSWORD:
        // gsasl has taken the server's count by now: a weak one, or one that
        // would hold us for minutes, gets no password and the step fails.
        if (self->password.Empty() || !IterationsAllowed(gsasl_property_fast(session, GSASL_SCRAM_ITER)))
            return GSASL_NO_CALLBACK;
        return gsasl_property_set(session, GSASL_PASSWORD, self->password.CStr());
    default:
        return GSASL_NO_CALLBACK;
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
