#pragma once
// The account exchange on the lobby port: sign-up, sign-in and changes to an
// account, several messages on one connection. A server that does not know
// the code closes the connection at once, as it does for any unknown code.
//
//   client opening  code 4 | action | ip (short text) | length L | L bytes
//   client frame    length L | L bytes
//   server reply    status | value | length L | L bytes
//
// Lengths are checked against ACCOUNT_FRAME_MAX before anything is kept.
// docs/protocol.md gives every byte and the order of the messages.

#include "wire.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

constexpr std::int32_t LOBBY_ACCOUNT = 4;

enum class AccountAction : std::int32_t { SignIn = 1, SignUp = 2, Change = 3 };

enum class AccountStatus : std::int32_t {
    Continue = 0,         // payload: the next authentication message
    Ok = 1,               // sign-in: value is the assigned port
    WrongCredentials = 2, // unknown ID or wrong password
    Locked = 3,           // value: seconds until the ID may try again
    IdTaken = 4,
    IdNotAllowed = 5,
    NameNotAllowed = 6,
    Refused = 7,          // the server keeps no accounts, or the request breaks its rules
};

constexpr std::size_t ACCOUNT_FRAME_MAX = 1024;
constexpr std::size_t ACCOUNT_OPENING_HEADER_BYTES = 4 + 4 + 34 + 4;
constexpr std::size_t ACCOUNT_FRAME_HEADER_BYTES = 4;
constexpr std::size_t ACCOUNT_REPLY_HEADER_BYTES = 12;
constexpr std::size_t ACCOUNT_SALT_BYTES = 16;
constexpr std::size_t ACCOUNT_KEY_BYTES = 32;
constexpr std::size_t VERIFIER_BYTES = 4 + ACCOUNT_SALT_BYTES + 2 * ACCOUNT_KEY_BYTES;
constexpr std::size_t SIGN_UP_BYTES = 128 + 128 + VERIFIER_BYTES;
constexpr std::size_t CHANGE_BYTES = 128 + VERIFIER_BYTES;
// Bounds a verifier's iteration count must keep (the client pays for them).
constexpr std::int32_t ACCOUNT_ITERATIONS_MIN = 4096;
constexpr std::int32_t ACCOUNT_ITERATIONS_MAX = 1000000;

static_assert(ACCOUNT_OPENING_HEADER_BYTES == 46);
static_assert(SIGN_UP_BYTES == 340);
static_assert(CHANGE_BYTES == 212);

// What a decoder made of the bytes received so far.
enum class ParseStatus { Incomplete, Bad, Ok };

template <class T>
struct Parsed {
    ParseStatus status = ParseStatus::Incomplete;
    std::size_t size = 0; // bytes the message took, when Ok
    T value{};
};

// The SCRAM-SHA-256 verifier as the wire carries it.
struct VerifierFields {
    std::int32_t iterations = 0;
    std::array<std::uint8_t, ACCOUNT_SALT_BYTES> salt{};
    std::array<std::uint8_t, ACCOUNT_KEY_BYTES> storedKey{};
    std::array<std::uint8_t, ACCOUNT_KEY_BYTES> serverKey{};

    bool operator==(const VerifierFields&) const = default;
};

struct AccountOpening {
    AccountAction action = AccountAction::SignIn;
    std::u16string ip;
    Bytes payload;
};

struct AccountReply {
    AccountStatus status = AccountStatus::Refused;
    std::int32_t value = 0;
    Bytes payload;
};

struct SignUpRecord {
    std::u16string id;
    std::u16string nickname;
    VerifierFields verifier;
};

// Empty nickname: keep it; iterations 0: keep the password.
struct ChangeRecord {
    std::u16string nickname;
    VerifierFields verifier;
};

Bytes EncodeAccountOpening(AccountAction action, std::u16string_view ip, ByteView payload);
// The opening after the code (which the caller has already read and
// recognised) is not expected here: this takes the whole message, code included.
Parsed<AccountOpening> DecodeAccountOpening(ByteView received);

Bytes EncodeAccountFrame(ByteView payload);
Parsed<Bytes> DecodeAccountFrame(ByteView received);

Bytes EncodeAccountReply(const AccountReply& reply);
Parsed<AccountReply> DecodeAccountReply(ByteView received);

Bytes EncodeSignUp(const SignUpRecord& record);
// nullopt unless the payload has exactly SIGN_UP_BYTES.
std::optional<SignUpRecord> DecodeSignUp(ByteView payload);

Bytes EncodeChange(const ChangeRecord& record);
std::optional<ChangeRecord> DecodeChange(ByteView payload);

// Texts of an authentication message as bytes, and back.
Bytes BytesOf(std::string_view text);
std::string TextOf(ByteView bytes);
