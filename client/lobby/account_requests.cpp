/*
 * Turns the server's account replies into steps for a LobbyExchange, and its end into an outcome
 * for the dialogs. ScramReader records the last reply and whether the server's proof held in a
 * ScramTalk, and AccountOutcomeOf reads that same talk once the exchange has finished. The
 * remaining functions build verifier records and handle the password text of the forms.
 */
#include "account_requests.h"

#include <QFormLayout>
#include <QLineEdit>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

namespace {

using ReplyRead = LobbyExchange::ReplyRead;

std::optional<VerifierFields> FieldsOf(const std::optional<ScramVerifier>& v)
{
    // The copy below writes v->salt.size() bytes with no bound of its own, so the length has to
    // match the record's salt first.
    if (!v || v->salt.size() != ACCOUNT_SALT_BYTES)
        return std::nullopt;
    VerifierFields fields;
    fields.iterations = v->iterations;
    std::copy(v->salt.begin(), v->salt.end(), fields.salt.begin());
    fields.storedKey = v->storedKey;
    fields.serverKey = v->serverKey;
    return fields;
}

} // namespace

ScramTalk::ScramTalk(const QString& id, SecretString password) : scram(id.toStdString(), std::move(password))
{
    first = scram.First();
}

LobbyExchange::ReplyReader SignUpReader()
{
    return [](ByteView received) {
        // A refusal ends the exchange as Done too, since the kind only tells that a whole reply
        // was parsed. The status is read later, when AccountOutcomeOf decodes the reply again.
        const auto parsed = DecodeAccountReply(received);
        if (parsed.status == ParseStatus::Incomplete)
            return ReplyRead{};
        return ReplyRead{parsed.status == ParseStatus::Ok ? ReplyRead::Kind::Done : ReplyRead::Kind::Bad, 0, {}, {}};
    };
}

LobbyExchange::ReplyReader ScramReader(std::shared_ptr<ScramTalk> talk)
{
    return [talk](ByteView received) {
        const auto parsed = DecodeAccountReply(received);
        if (parsed.status == ParseStatus::Incomplete)
            return ReplyRead{};
        if (parsed.status == ParseStatus::Bad)
            return ReplyRead{ReplyRead::Kind::Bad, 0, {}, {}};
        talk->last = parsed.value;
        // Counts whole, well-formed replies only. A sign-in that succeeds gets Continue (1) and Ok
        // (2); a change gets Continue (1), Continue (2) and then the answer to its record (3).
        const int n = ++talk->nReplies;
        const std::string message = TextOf(parsed.value.payload);
        const AccountStatus status = parsed.value.status;
        if (status == AccountStatus::Continue && n == 1) {
            // The proof stretches the password by the server's count: on a
            // worker, while the window goes on. The talk is the worker's
            // alone until the proof is made.
            return ReplyRead{ReplyRead::Kind::SendMade, parsed.size, {}, [talk, message]() -> std::optional<Bytes> {
                const auto final = talk->scram.Final(message);
                if (!final)
                    return std::nullopt;
                return EncodeAccountFrame(BytesOf(*final));
            }};
        }
        if (status == AccountStatus::Continue && n == 2 && talk->change) {
            // The new verifier leaves only after this check. On failure the talk ends with
            // last.status still Continue and bProved false, which AccountOutcomeOf reports as
            // Unproved.
            talk->bProved = talk->scram.VerifyServer(message);
            if (!talk->bProved)
                return ReplyRead{ReplyRead::Kind::Done, 0, {}, {}};
            return ReplyRead{ReplyRead::Kind::SendNext, parsed.size, EncodeAccountFrame(EncodeChange(*talk->change)), {}};
        }
        // An Ok that comes as the very first reply skips this check, so bProved stays false and
        // the success is not accepted.
        if (status == AccountStatus::Ok && n == 2)
            talk->bProved = talk->scram.VerifyServer(message);
        if (status == AccountStatus::Continue)
            return ReplyRead{ReplyRead::Kind::Bad, 0, {}, {}}; // more than the conversation has
        return ReplyRead{ReplyRead::Kind::Done, 0, {}, {}};
    };
}

AccountOutcome AccountOutcomeOf(const ExchangeResult& result, const ScramTalk* talk)
{
    AccountOutcome outcome;
    if (!result.ok) {
        // A connection that was made but then dropped before any answer: "recv()" failing with
        // ECONNRESET gives Unsupported, while "connect()" failing with ECONNREFUSED gives
        // NotReached.
        const bool bClosedAtCode = !result.bAnswered && result.failedCall
            && (std::strcmp(result.failedCall, "recv()") == 0 || std::strcmp(result.failedCall, "send()") == 0)
            && (result.error == ECONNRESET || result.error == EPIPE);
        outcome.kind = bClosedAtCode ? AccountOutcome::Kind::Unsupported : AccountOutcome::Kind::NotReached;
        outcome.error = result.error;
        outcome.failedCall = result.failedCall;
        return outcome;
    }
    if (!talk) {
        const auto parsed = DecodeAccountReply(result.reply);
        outcome.kind = AccountOutcome::Kind::Answered;
        outcome.reply = parsed.value;
        return outcome;
    }
    outcome.reply = talk->last;
    // A success that the server could not back with its proof is no success.
    const bool bClaimsSuccess = talk->last.status == AccountStatus::Ok
        || (talk->change && talk->last.status == AccountStatus::Continue);
    // A refusal needs no proof: WrongCredentials gives Answered even with bProved false, but Ok
    // with bProved false gives Unproved.
    outcome.kind = bClaimsSuccess && !talk->bProved ? AccountOutcome::Kind::Unproved : AccountOutcome::Kind::Answered;
    return outcome;
}

std::optional<SignUpRecord> MakeSignUp(const QString& id, const QString& nickname, const SecretString& password)
{
    const auto fields = MakeVerifierFields(password);
    if (!fields)
        return std::nullopt;
    // Only the nickname is trimmed; the ID goes in exactly as given.
    return SignUpRecord{id.toStdU16String(), nickname.trimmed().toStdU16String(), *fields};
}

std::optional<VerifierFields> MakeVerifierFields(const SecretString& password)
{
    return FieldsOf(MakeScramVerifier(password, NEW_VERIFIER_ITERATIONS));
}

SecretString SecretOf(const QString& password)
{
    QByteArray utf8 = password.toUtf8();
    SecretString secret(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    std::fill(utf8.begin(), utf8.end(), '\0');
    return secret;
}

QString AccountRefusalText(const AccountReply& reply)
{
    switch (reply.status) {
    case AccountStatus::WrongCredentials:
        return QStringLiteral("ID 또는 비밀번호가 틀렸습니다.");
    case AccountStatus::Locked:
        // The reply's value is shown as a number of seconds, so 30 reads as "30초".
        return QStringLiteral("비밀번호가 여러 번 틀려 이 ID는 %1초 동안 로그인할 수 없습니다.").arg(reply.value);
    case AccountStatus::IdTaken:
        return QStringLiteral("이미 있는 ID입니다. 다른 ID를 고르십시오.");
    case AccountStatus::IdNotAllowed:
        return QStringLiteral("ID는 영문자, 숫자, '.', '_', '-'로 3~20자여야 합니다.");
    case AccountStatus::NameNotAllowed:
        return QStringLiteral("대화명은 제어 문자 없이 1~20자여야 합니다.");
    case AccountStatus::Refused:
        return QStringLiteral("서버가 요청을 받지 않았습니다.");
    // Neither is a refusal, so both get the general text below, as does a value outside the enum.
    case AccountStatus::Continue:
    case AccountStatus::Ok:
        break;
    }
    return QStringLiteral("서버의 응답을 알 수 없습니다.");
}

QLineEdit* AddAccountField(QFormLayout* form, const QString& label, const char* name, bool bSecret)
{
    // Created without a parent: the widget that carries the form's layout takes ownership.
    auto* edit = new QLineEdit;
    edit->setObjectName(QLatin1String(name));
    if (bSecret)
        edit->setEchoMode(QLineEdit::Password);
    form->addRow(label, edit);
    return edit;
}

void WipeField(QLineEdit* edit)
{
    QString text = edit->text();
    // The field has to let go of its text first. QString shares its buffer between copies, so
    // filling while the field still held it would detach and blank a fresh copy instead.
    edit->clear();
    text.fill(QChar(0));
}
