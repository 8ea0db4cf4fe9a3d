#pragma once
// Password login without the password on the wire or on disk: SCRAM-SHA-256
// (RFC 5802, RFC 7677) through GNU SASL. The server keeps only a verifier.
// Each object is used on one thread; distinct objects may run in parallel.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

constexpr int SCRAM_ITERATIONS = 4096;
// The client refuses more: a server could name enough to hold it for hours.
constexpr int SCRAM_MAX_ITERATIONS = 1 << 20;
constexpr std::size_t SCRAM_SALT_BYTES = 16;
constexpr std::size_t SCRAM_KEY_BYTES = 32;

// A password's UTF-8 bytes, cleared from memory when they go. Moves hand the
// one buffer over, so no copy is left behind.
class SecretString {
public:
    SecretString() = default;
    explicit SecretString(std::string_view bytes);
    ~SecretString();
    SecretString(SecretString&& other) noexcept;
    SecretString& operator=(SecretString&& other) noexcept;
    SecretString(const SecretString&) = delete;
    SecretString& operator=(const SecretString&) = delete;

    [[nodiscard]] std::string_view View() const { return {m_data.get(), m_size}; }
    // NUL-terminated, for C interfaces; "" when empty.
    [[nodiscard]] const char* CStr() const { return m_data ? m_data.get() : ""; }
    [[nodiscard]] bool Empty() const { return m_size == 0; }

private:
    void Wipe() noexcept;

    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
};

// What the server stores instead of the password.
struct ScramVerifier {
    std::int32_t iterations = 0;
    std::vector<std::uint8_t> salt;
    std::array<std::uint8_t, SCRAM_KEY_BYTES> storedKey{};
    std::array<std::uint8_t, SCRAM_KEY_BYTES> serverKey{};

    bool operator==(const ScramVerifier&) const = default;
};

// Letters, digits, '.', '_' and '-', at least one: what an ID may hold.
[[nodiscard]] bool IsScramId(std::string_view id);

// nullopt when the password is empty, holds NUL, fails SASLprep, or the
// count is outside [SCRAM_ITERATIONS, SCRAM_MAX_ITERATIONS].
[[nodiscard]] std::optional<ScramVerifier> MakeScramVerifier(const SecretString& password,
                                                             int iterations = SCRAM_ITERATIONS);
// With a given salt (not empty): for known vectors and tests.
[[nodiscard]] std::optional<ScramVerifier> MakeScramVerifier(const SecretString& password,
                                                             std::span<const std::uint8_t> salt,
                                                             int iterations = SCRAM_ITERATIONS);

// The logging-in side. Call First, Final and VerifyServer once each, in order;
// after a failure every later call fails too.
class ScramClient {
public:
    // The password is cleared once Final has used it.
    ScramClient(std::string id, SecretString password);
    ~ScramClient();
    ScramClient(ScramClient&&) noexcept;
    ScramClient& operator=(ScramClient&&) noexcept;

    // client-first-message; nullopt when the ID is not an IsScramId or the
    // password is empty.
    [[nodiscard]] std::optional<std::string> First();
    // client-final-message; nullopt when serverFirst is malformed, does not
    // carry our nonce, or names a count outside the allowed range.
    [[nodiscard]] std::optional<std::string> Final(std::string_view serverFirst);
    // True only when the server proved it holds our verifier.
    [[nodiscard]] bool VerifyServer(std::string_view serverFinal);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

struct ServerStep {
    enum class Kind { Continue, Authenticated, UnknownId, WrongPassword, Malformed };
    Kind kind = Kind::Malformed;
    std::string message; // server-first after Continue, server-final after Authenticated
};

// The checking side, one per login attempt. Everything but Continue ends it.
class ScramServer {
public:
    // Asked at most once, with the ID the client named when it is an
    // IsScramId; nullopt when there is no such ID. A verifier the client
    // would refuse counts as none. It may throw: Step passes that on.
    using Lookup = std::function<std::optional<ScramVerifier>(std::string_view id)>;

    explicit ScramServer(Lookup lookup);
    ~ScramServer();
    ScramServer(ScramServer&&) noexcept;
    ScramServer& operator=(ScramServer&&) noexcept;

    // client-first (Continue or UnknownId, or Malformed), then client-final.
    // The message is untrusted bytes.
    [[nodiscard]] ServerStep Step(std::string_view clientMessage);
    // The ID the client named, once its first message was read; "" before.
    [[nodiscard]] std::string AuthId() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
