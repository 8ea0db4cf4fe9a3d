/*
 * Packs and unpacks the messages of the account exchange: an opening, length-prefixed frames,
 * replies, and the fixed-size records that carry a verifier. The stream decoders work on the bytes
 * received so far: they answer Bad as soon as a field rules the message out, hand back an
 * untouched result while bytes are missing, and otherwise set Ok and the size used. Both
 * directions must agree on field order and widths, since nothing in the bytes names a field.
 */
#include "account_protocol.h"

#include "lobby_protocol.h"

#include <algorithm>

namespace {

void AppendText(Bytes& out, std::size_t fieldBytes, std::u16string_view text, std::size_t maxUnits)
{
    // The offset is noted before the growth and the pointer taken after it, because resize may
    // move the buffer.
    const std::size_t at = out.size();
    out.resize(at + fieldBytes);
    PutText(out.data() + at, fieldBytes, text, maxUnits);
}

void AppendBytes(Bytes& out, ByteView bytes)
{
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void AppendVerifier(Bytes& out, const VerifierFields& v)
{
    AppendInt32(out, v.iterations);
    AppendBytes(out, v.salt);
    AppendBytes(out, v.storedKey);
    AppendBytes(out, v.serverKey);
}

// Reads without a bounds check: the callers compare the payload with the exact record size first.
// The order matches AppendVerifier: iterations, salt, storedKey, serverKey.
VerifierFields ReadVerifier(const std::uint8_t* at)
{
    VerifierFields v;
    v.iterations = GetInt32(at);
    at += 4;
    std::copy_n(at, v.salt.size(), v.salt.begin());
    at += v.salt.size();
    std::copy_n(at, v.storedKey.size(), v.storedKey.begin());
    at += v.storedKey.size();
    std::copy_n(at, v.serverKey.size(), v.serverKey.begin());
    return v;
}

// A length read from the peer, checked before anything is kept.
std::optional<std::size_t> FrameLength(const std::uint8_t* at)
{
    // A negative length is refused before the cast to an unsigned type, and the upper limit caps
    // how much a decoder waits for.
    const std::int32_t length = GetInt32(at);
    if (length < 0 || static_cast<std::size_t>(length) > ACCOUNT_FRAME_MAX)
        return std::nullopt;
    return static_cast<std::size_t>(length);
}

// Accepts the whole range from SignIn to Change, so a new action outside that range needs this
// test changed.
bool KnownAction(std::int32_t action)
{
    return action >= static_cast<std::int32_t>(AccountAction::SignIn)
        && action <= static_cast<std::int32_t>(AccountAction::Change);
}

bool KnownStatus(std::int32_t status)
{
    return status >= static_cast<std::int32_t>(AccountStatus::Continue)
        && status <= static_cast<std::int32_t>(AccountStatus::Refused);
}

} // namespace

// Layout: the code at 0, the action at 4, ip at 8 in SHORT_TEXT_BYTES, then the payload length and
// the payload. The payload must stay within ACCOUNT_FRAME_MAX, or the decoder refuses it.
Bytes EncodeAccountOpening(AccountAction action, std::u16string_view ip, ByteView payload)
{
    Bytes out;
    out.reserve(ACCOUNT_OPENING_HEADER_BYTES + payload.size());
    AppendInt32(out, LOBBY_ACCOUNT);
    AppendInt32(out, static_cast<std::int32_t>(action));
    AppendText(out, SHORT_TEXT_BYTES, ip, SHORT_TEXT_MAX_UNITS);
    AppendInt32(out, static_cast<std::int32_t>(payload.size()));
    AppendBytes(out, payload);
    return out;
}

Parsed<AccountOpening> DecodeAccountOpening(ByteView received)
{
    Parsed<AccountOpening> parsed;
    // The code and the action are tested as soon as their bytes are in, so a foreign message is
    // refused without waiting for a full header.
    if (received.size() >= CODE_BYTES && GetInt32(received.data()) != LOBBY_ACCOUNT)
        return {ParseStatus::Bad};
    if (received.size() >= 8 && !KnownAction(GetInt32(received.data() + 4)))
        return {ParseStatus::Bad};
    if (received.size() < ACCOUNT_OPENING_HEADER_BYTES)
        return parsed;
    const auto length = FrameLength(received.data() + ACCOUNT_OPENING_HEADER_BYTES - 4);
    if (!length)
        return {ParseStatus::Bad};
    const auto action = static_cast<AccountAction>(GetInt32(received.data() + 4));
    // A sign-up carries one fixed-size record, so a wrong length is refused before its payload
    // arrives.
    if (action == AccountAction::SignUp && *length != SIGN_UP_BYTES)
        return {ParseStatus::Bad};
    if (received.size() < ACCOUNT_OPENING_HEADER_BYTES + *length)
        return parsed;
    parsed.status = ParseStatus::Ok;
    parsed.size = ACCOUNT_OPENING_HEADER_BYTES + *length;
    parsed.value.action = action;
    parsed.value.ip = GetText(received.data() + 8, SHORT_TEXT_BYTES);
    const auto payload = received.subspan(ACCOUNT_OPENING_HEADER_BYTES, *length);
    parsed.value.payload.assign(payload.begin(), payload.end());
    return parsed;
}

Bytes EncodeAccountFrame(ByteView payload)
{
    Bytes out;
    AppendInt32(out, static_cast<std::int32_t>(payload.size()));
    AppendBytes(out, payload);
    return out;
}

// A 5-byte payload makes a 9-byte frame: with 7 bytes received the result comes back untouched;
// with 12 it is Ok with size 9, and the last 3 belong to whatever follows.
Parsed<Bytes> DecodeAccountFrame(ByteView received)
{
    Parsed<Bytes> parsed;
    if (received.size() < ACCOUNT_FRAME_HEADER_BYTES)
        return parsed;
    const auto length = FrameLength(received.data());
    if (!length)
        return {ParseStatus::Bad};
    if (received.size() < ACCOUNT_FRAME_HEADER_BYTES + *length)
        return parsed;
    parsed.status = ParseStatus::Ok;
    parsed.size = ACCOUNT_FRAME_HEADER_BYTES + *length;
    const auto payload = received.subspan(ACCOUNT_FRAME_HEADER_BYTES, *length);
    parsed.value.assign(payload.begin(), payload.end());
    return parsed;
}

Bytes EncodeAccountReply(const AccountReply& reply)
{
    Bytes out;
    AppendInt32(out, static_cast<std::int32_t>(reply.status));
    AppendInt32(out, reply.value);
    AppendInt32(out, static_cast<std::int32_t>(reply.payload.size()));
    AppendBytes(out, reply.payload);
    return out;
}

// The status sits at 0, value at 4 and the length at 8; an unknown status is refused from the
// first four bytes alone.
Parsed<AccountReply> DecodeAccountReply(ByteView received)
{
    Parsed<AccountReply> parsed;
    if (received.size() >= 4 && !KnownStatus(GetInt32(received.data())))
        return {ParseStatus::Bad};
    if (received.size() < ACCOUNT_REPLY_HEADER_BYTES)
        return parsed;
    const auto length = FrameLength(received.data() + 8);
    if (!length)
        return {ParseStatus::Bad};
    if (received.size() < ACCOUNT_REPLY_HEADER_BYTES + *length)
        return parsed;
    parsed.status = ParseStatus::Ok;
    parsed.size = ACCOUNT_REPLY_HEADER_BYTES + *length;
    parsed.value.status = static_cast<AccountStatus>(GetInt32(received.data()));
    parsed.value.value = GetInt32(received.data() + 4);
    const auto payload = received.subspan(ACCOUNT_REPLY_HEADER_BYTES, *length);
    parsed.value.payload.assign(payload.begin(), payload.end());
    return parsed;
}

Bytes EncodeSignUp(const SignUpRecord& record)
{
    Bytes out;
    out.reserve(SIGN_UP_BYTES);
    AppendText(out, LONG_TEXT_BYTES, record.id, LONG_TEXT_MAX_UNITS);
    AppendText(out, LONG_TEXT_BYTES, record.nickname, LONG_TEXT_MAX_UNITS);
    AppendVerifier(out, record.verifier);
    return out;
}

std::optional<SignUpRecord> DecodeSignUp(ByteView payload)
{
    // An exact match keeps the fixed offsets below inside the payload: id first, nickname after
    // LONG_TEXT_BYTES, verifier after twice that.
    if (payload.size() != SIGN_UP_BYTES)
        return std::nullopt;
    SignUpRecord record;
    record.id = GetText(payload.data(), LONG_TEXT_BYTES);
    record.nickname = GetText(payload.data() + LONG_TEXT_BYTES, LONG_TEXT_BYTES);
    record.verifier = ReadVerifier(payload.data() + 2 * LONG_TEXT_BYTES);
    return record;
}

Bytes EncodeChange(const ChangeRecord& record)
{
    Bytes out;
    out.reserve(CHANGE_BYTES);
    AppendText(out, LONG_TEXT_BYTES, record.nickname, LONG_TEXT_MAX_UNITS);
    AppendVerifier(out, record.verifier);
    return out;
}

std::optional<ChangeRecord> DecodeChange(ByteView payload)
{
    if (payload.size() != CHANGE_BYTES)
        return std::nullopt;
    ChangeRecord record;
    record.nickname = GetText(payload.data(), LONG_TEXT_BYTES);
    record.verifier = ReadVerifier(payload.data() + LONG_TEXT_BYTES);
    return record;
}

// Copies char for byte with no change of encoding; TextOf does the reverse, and embedded zeros
// survive both.
Bytes BytesOf(std::string_view text)
{
    return Bytes(text.begin(), text.end());
}

std::string TextOf(ByteView bytes)
{
    return std::string(bytes.begin(), bytes.end());
}
