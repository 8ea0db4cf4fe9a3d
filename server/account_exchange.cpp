/*
 * Serves one client's sign-up, sign-in or account change over a non-blocking socket. OnReadable
 * gathers bytes in m_received, and Serve cuts whole messages off the front and hands them on by
 * m_step: Opening, then Proof, then Change. Sign-up is settled by the opening and sign-in by the
 * proof; a change needs one message more. A serving method returns true only when it expects
 * another message, and otherwise the exchange ends. Done is final, and End tells the host once.
 */
#include "account_exchange.h"

#include "account_rules.h"
#include "account_store.h"
#include "login_address.h"
#include "net_address.h"
#include "scram.h"
#include "sign_in_throttle.h"
#include "sign_up_limit.h"

#include <algorithm>
#include <cerrno>

namespace {

using Clock = std::chrono::steady_clock;

// The largest client message: an opening with the largest payload.
constexpr std::size_t LARGEST_MESSAGE = ACCOUNT_OPENING_HEADER_BYTES + ACCOUNT_FRAME_MAX;

QString Text(const std::u16string& text)
{
    return QString::fromStdU16String(text);
}

// Copies just what SCRAM checks against; the ID, nickname and times stay behind.
ScramVerifier VerifierOf(const Account& a)
{
    ScramVerifier v;
    v.iterations = a.iterations;
    v.salt = a.salt;
    v.storedKey = a.storedKey;
    v.serverKey = a.serverKey;
    return v;
}

// The throttle's name for the connection's source; an unknown one is no loopback.
CSignInThrottle::Source ThrottleSource(const ConnectionSource& source)
{
    return source.address ? ntohl(source.address->s_addr) : 0;
}

bool IterationsAllowed(std::int32_t n)
{
    return n >= ACCOUNT_ITERATIONS_MIN && n <= ACCOUNT_ITERATIONS_MAX;
}

template <std::size_t N>
bool AllZero(const std::array<std::uint8_t, N>& bytes)
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// No client makes these from a password: an all-zero salt or key, or the
// two keys alike, come from a broken or hostile client and would let anyone
// who guesses the pattern in.
bool VerifierAllowed(const VerifierFields& v)
{
    return IterationsAllowed(v.iterations) && !AllZero(v.salt) && !AllZero(v.storedKey) && !AllZero(v.serverKey)
        && v.storedKey != v.serverKey;
}

// A nickname as it is stored: composed to NFC, so that a name typed in
// decomposed Hangul is the same name, then trimmed and checked.
std::optional<std::u16string> StoredNickname(const std::u16string& text)
{
    // Composing comes first, so that the check sees the stored form: a decomposed 한 is three code
    // units, the composed one is a single unit. Empty when the name is refused.
    return NormalisedNickname(Text(text).normalized(QString::NormalizationForm_C).toStdU16String());
}

std::vector<std::uint8_t> SaltOf(const VerifierFields& v)
{
    return {v.salt.begin(), v.salt.end()};
}

} // namespace

// The host is held by reference and must outlive the exchange. The limit applies to each message,
// not to the exchange as a whole.
CAccountExchange::CAccountExchange(IAccountHost& host, ConnectionSource source, std::chrono::milliseconds limit)
    : m_host(host), m_source(source), m_limit(limit)
{
    m_deadline.setSingleShot(true);
    // A client that stalls on any step loses the whole exchange.
    connect(&m_deadline, &QTimer::timeout, this, [this] { End(); });
}

CAccountExchange::~CAccountExchange() = default;

// Bytes read before the hand-over go in front of what the socket still holds. False means that the
// socket could not be watched; the host then gets no end call. True says only that the exchange
// began: it may already be over on return.
bool CAccountExchange::Start(Socket socket, Bytes received)
{
    m_received = std::move(received);
    if (!Attach(std::move(socket)))
        return false;
    m_deadline.start(m_limit);
    // Called by hand because bytes already in m_received would raise no readiness event.
    OnReadable();
    return true;
}

void CAccountExchange::OnReadable()
{
    if (m_step == Step::Done)
        return;
    std::uint8_t piece[512];
    for (;;) {
        // Caps the buffer at one largest message, however much the client sends. The min keeps the
        // unsigned subtraction from wrapping: with 100 bytes over the cap, room is 0, not a huge
        // number. Unread bytes stay in the socket, which remains readable and brings the next
        // call.
        const std::size_t room = LARGEST_MESSAGE - std::min(LARGEST_MESSAGE, m_received.size());
        if (room == 0)
            break;
        const long n = Handle().RecvSome(piece, std::min(room, sizeof piece));
        if (n > 0) {
            m_received.insert(m_received.end(), piece, piece + n);
            continue;
        }
        if (n < 0 && (LastSocketError() == EAGAIN || LastSocketError() == EWOULDBLOCK))
            break;
        // Ended or failed: serve what is whole, then nothing more comes.
        Serve();
        // Harmless if Serve has ended the exchange already, as End acts only once.
        return End();
    }
    Serve();
}

void CAccountExchange::Serve()
{
    // Each whole message is taken off the front and served; the limit starts again for the next.
    const auto take = [this](const auto& parsed, const auto& serve) {
        // An incomplete message stays in the buffer for the next read; a malformed one ends the
        // exchange without a reply.
        if (parsed.status != ParseStatus::Ok)
            return parsed.status == ParseStatus::Incomplete ? Taken::Waiting : Taken::Over;
        m_received.erase(m_received.begin(), m_received.begin() + static_cast<std::ptrdiff_t>(parsed.size));
        // Must come before serve, which may end the exchange and stop the timer: started
        // afterwards, it would run on for a finished exchange.
        m_deadline.start(m_limit);
        return serve(parsed.value) ? Taken::Served : Taken::Over;
    };
    // One read may bring several messages, and serving one can change the step, so the step is
    // looked at afresh each round.
    while (m_step != Step::Done) {
        const Taken taken = m_step == Step::Opening
            ? take(DecodeAccountOpening(m_received), [this](const AccountOpening& o) { return ServeOpening(o); })
            : take(DecodeAccountFrame(m_received), [this](const Bytes& frame) {
                  return m_step == Step::Proof ? ServeProof(frame) : ServeChange(frame);
              });
        if (taken == Taken::Waiting)
            return;
        if (taken == Taken::Over)
            return End();
    }
}

// Keeps the action and the client's stated IP, which ServeProof needs once the password is proven.
bool CAccountExchange::ServeOpening(const AccountOpening& opening)
{
    m_action = opening.action;
    m_strIp = opening.ip;
    if (!m_host.Accounts()) {
        Reply(AccountStatus::Refused);
        return false;
    }
    if (opening.action == AccountAction::SignUp)
        return SignUp(opening.payload);
    return StartAuthentication(opening.payload);
}

// Returns false on each path, since a sign-up is one message and at most one reply. A payload that
// can't be decoded gets no reply.
bool CAccountExchange::SignUp(ByteView payload)
{
    const std::optional<SignUpRecord> record = DecodeSignUp(payload);
    if (!record)
        return false;
    // Refused before anything else is looked at, so that a closed server
    // does not even say which IDs exist.
    const auto now = Clock::now();
    const CSignInThrottle::Source source = ThrottleSource(m_source);
    if (!m_host.SignUpOpen() || !m_host.SignUps().Allows(source, now)
        || m_host.Accounts()->Count() >= m_host.MaxAccounts()) {
        Reply(AccountStatus::Refused);
        return false;
    }
    if (!IsAllowedAccountId(record->id)) {
        Reply(AccountStatus::IdNotAllowed);
        return false;
    }
    const std::optional<std::u16string> nickname = StoredNickname(record->nickname);
    if (!nickname) {
        Reply(AccountStatus::NameNotAllowed);
        return false;
    }
    if (!VerifierAllowed(record->verifier)) {
        Reply(AccountStatus::Refused);
        return false;
    }
    Account account;
    account.id = record->id;
    account.nickname = *nickname;
    account.iterations = record->verifier.iterations;
    account.salt = SaltOf(record->verifier);
    account.storedKey = record->verifier.storedKey;
    account.serverKey = record->verifier.serverKey;
    // Create is given a valid time here because the store refuses an account without one.
    account.created = QDateTime::currentDateTimeUtc();
    const CreateResult created = m_host.Accounts()->Create(account);
    switch (created.status) {
    case CreateResult::Status::Created:
        m_host.LogAccountEvent(QStringLiteral("계정 %1 (%2) 을(를) 만들었습니다").arg(Text(account.id), Text(account.nickname)));
        // Only a created account counts towards the source's limit; a taken ID or a failed write
        // does not.
        m_host.SignUps().Record(source, now);
        // Equality picks out the sign-up that fills the server: with a maximum of 100, the 100th
        // account logs this and the next request is refused above.
        if (m_host.Accounts()->Count() == m_host.MaxAccounts())
            m_host.LogAccountEvent(QStringLiteral("계정이 %1개가 되어 더는 가입을 받지 않습니다").arg(m_host.MaxAccounts()));
        Reply(AccountStatus::Ok);
        break;
    case CreateResult::Status::IdTaken:
        Reply(AccountStatus::IdTaken);
        break;
    case CreateResult::Status::Failed:
        m_host.LogAccountEvent(QStringLiteral("계정 %1 을(를) 만들지 못했습니다: %2").arg(Text(account.id), created.error));
        Reply(AccountStatus::Refused);
        break;
    }
    return false;
}

// The lookup given to ScramServer leaves three results in members for RefuseCredentials: the ID
// tried, any lock and the account found. A locked ID or source is reported to SCRAM as unknown,
// without asking the store. The ScramServer is kept because the proof must continue the same
// conversation.
bool CAccountExchange::StartAuthentication(ByteView clientFirst)
{
    m_pScram = std::make_unique<ScramServer>([this](std::string_view id) -> std::optional<ScramVerifier> {
        m_strTriedId = QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())).toStdU16String();
        m_lockedFor = m_host.Throttle().LockedFor(ThrottleSource(m_source), m_strTriedId, Clock::now());
        if (m_lockedFor)
            return std::nullopt;
        std::optional<Account> account = m_host.Accounts()->Find(m_strTriedId);
        if (!account)
            return std::nullopt;
        m_pAccount = std::make_unique<Account>(std::move(*account));
        return VerifierOf(*m_pAccount);
    });
    const ServerStep step = m_pScram->Step(TextOf(clientFirst));
    switch (step.kind) {
    case ServerStep::Kind::Continue:
        if (!Reply(AccountStatus::Continue, 0, BytesOf(step.message)))
            return false;
        // Set only once the reply is out: a failed Reply has already set Done, and writing Proof
        // over it would revive a closed exchange.
        m_step = Step::Proof;
        return true;
    case ServerStep::Kind::UnknownId:
    case ServerStep::Kind::WrongPassword:
        return RefuseCredentials();
    // A first message carries no proof, so Authenticated is as unacceptable here as Malformed:
    // both close without a reply.
    case ServerStep::Kind::Authenticated:
    case ServerStep::Kind::Malformed:
        break;
    }
    return false;
}

// Answers a failed attempt and always returns false, so that callers can return its result
// directly.
bool CAccountExchange::RefuseCredentials()
{
    // An attempt made during a lock is answered with the time left and not counted as another
    // failure.
    if (m_lockedFor) {
        Reply(AccountStatus::Locked, static_cast<std::int32_t>(m_lockedFor->count()));
        return false;
    }
    const auto now = Clock::now();
    const CSignInThrottle::Source source = ThrottleSource(m_source);
    // A found account is counted under its stored spelling, an unknown ID as it was typed.
    const std::u16string& id = m_pAccount ? m_pAccount->id : m_strTriedId;
    CSignInThrottle& throttle = m_host.Throttle();
    // The result says which lock this very failure set off, and so what to log; LockedFor decides
    // the reply. The log line for an ID reads m_pAccount, so RecordFailure must report Id only for
    // a known account.
    const CSignInThrottle::Locking locking = throttle.RecordFailure(source, id, m_pAccount != nullptr, now);
    if (const auto locked = throttle.LockedFor(source, id, now)) {
        if (locking == CSignInThrottle::Locking::Id)
            m_host.LogAccountEvent(
                QStringLiteral("계정 %1 의 비밀번호가 여러 번 틀려 %2초 동안 잠급니다").arg(Text(m_pAccount->id)).arg(locked->count()));
        else if (locking == CSignInThrottle::Locking::Source)
            m_host.LogAccountEvent(QStringLiteral("%1 에서 여러 ID로 로그인에 실패하여 그 주소의 로그인을 %2초 동안 막습니다")
                                       .arg(Text(m_source.address ? DottedQuadText(*m_source.address) : u"?"))
                                       .arg(locked->count()));
        Reply(AccountStatus::Locked, static_cast<std::int32_t>(locked->count()));
        return false;
    }
    Reply(AccountStatus::WrongCredentials);
    return false;
}

// Only a wrong password counts as a failed attempt. Other unusable messages close the exchange
// without a reply.
bool CAccountExchange::ServeProof(ByteView message)
{
    const ServerStep step = m_pScram->Step(TextOf(message));
    if (step.kind == ServerStep::Kind::WrongPassword)
        return RefuseCredentials();
    if (step.kind != ServerStep::Kind::Authenticated || !m_pAccount)
        return false;
    // Recorded before the checks below, as the password was right even if registering is then
    // refused.
    m_host.Throttle().RecordSuccess(ThrottleSource(m_source), m_pAccount->id);
    if (m_action == AccountAction::Change) {
        if (!Reply(AccountStatus::Continue, 0, BytesOf(step.message)))
            return false;
        m_step = Step::Change;
        return true;
    }
    // Without the source there is nothing to answer or register.
    if (!m_source.port || !m_source.address)
        return false;
    // Asked only after the proof, so that this refusal goes to none but the account's owner.
    if (!m_host.MayRegister(*m_source.address, m_pAccount->id)) {
        Reply(AccountStatus::Refused);
        return false;
    }
    const std::int32_t port = *m_source.port;
    // The value carries the client's port, and the payload the last SCRAM message, by which the
    // client can check the server in turn.
    Reply(AccountStatus::Ok, port, BytesOf(step.message));
    if (m_step == Step::Done)
        return false; // the reply did not go out: the client never got its port
    // The result is ignored: failing to store the time does not undo the sign-in.
    m_host.Accounts()->RecordSignIn(m_pAccount->id, QDateTime::currentDateTimeUtc());
    UserEntry e{m_pAccount->nickname, m_pAccount->id, RegisteredAddress(m_strIp, *m_source.address), port};
    m_host.OnSignedIn(std::move(e), DottedQuadText(*m_source.address));
    return false;
}

// An empty nickname or an iteration count of 0 means "leave as it is". With both, nothing is
// written, bStored is true and the client gets Ok.
bool CAccountExchange::ServeChange(ByteView message)
{
    const std::optional<ChangeRecord> change = DecodeChange(message);
    if (!change)
        return false;
    std::optional<std::u16string> nickname;
    if (!change->nickname.empty()) {
        nickname = StoredNickname(change->nickname);
        if (!nickname) {
            Reply(AccountStatus::NameNotAllowed);
            return false;
        }
    }
    const VerifierFields& v = change->verifier;
    if (v.iterations != 0 && !VerifierAllowed(v)) {
        Reply(AccountStatus::Refused);
        return false;
    }
    CAccountStore& store = *m_host.Accounts();
    const bool bStored = (!nickname || store.SetNickname(m_pAccount->id, *nickname))
        && (v.iterations == 0 || store.SetVerifier(m_pAccount->id, v.iterations, SaltOf(v), v.storedKey, v.serverKey));
    if (!bStored) {
        m_host.LogAccountEvent(QStringLiteral("계정 %1 을(를) 바꾸지 못했습니다").arg(Text(m_pAccount->id)));
        Reply(AccountStatus::Refused);
        return false;
    }
    Reply(AccountStatus::Ok);
    // The host is told even if the reply failed, because the store already holds the new name.
    if (nickname)
        m_host.OnAccountRenamed(m_pAccount->id, *nickname);
    return false;
}

// Sends one framed reply. False means that the exchange is over, so a caller must not move on to
// another step.
bool CAccountExchange::Reply(AccountStatus status, std::int32_t value, ByteView payload)
{
    if (m_step == Step::Done)
        return false;
    // A client nonce of nearly the whole frame would make the server-first
    // longer than a frame may be: no client could read that reply.
    if (payload.size() > ACCOUNT_FRAME_MAX) {
        End();
        return false;
    }
    const Bytes reply = EncodeAccountReply({status, value, Bytes(payload.begin(), payload.end())});
    // Replies are small: a fresh connection's buffer takes them whole.
    if (!Handle().SendAll(reply)) {
        End();
        return false;
    }
    return true;
}

// Done is set first, so a repeated call does nothing. The host must not destroy the exchange
// inside its end call: callers up the stack, such as ServeProof after Reply, still read m_step.
void CAccountExchange::End()
{
    if (m_step == Step::Done)
        return;
    m_step = Step::Done;
    m_deadline.stop();
    Close();
    m_host.OnAccountExchangeEnded(this);
}
