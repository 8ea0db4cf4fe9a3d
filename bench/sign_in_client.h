#pragma once
// The client side of a sign-in by SCRAM as the benchmarks drive it, in
// steps, so that a bench may run many at once or time one step; and the
// accounts they sign in to, made directly in the store.

#include "account_protocol.h"
#include "scram.h"
#include "socket.h"

#include <QString>
#include <functional>
#include <optional>
#include <string>

// One sign-in: Opening, then Proof for the server's CONTINUE, then Proved
// for its OK.
class SignInClient {
public:
    SignInClient(const std::string& id, const std::string& password) : m_scram(id, SecretString(password)) {}

    std::optional<Bytes> Opening(std::u16string_view ip = u"127.0.0.1");
    // The client-final frame; nullopt unless the reply is a CONTINUE we can
    // answer. This is where the client's iterations are spent.
    std::optional<Bytes> Proof(const std::optional<AccountReply>& reply);
    // The reply is OK and the server proved it holds the verifier.
    bool Proved(const std::optional<AccountReply>& reply);

private:
    ScramClient m_scram;
};

// Reads one whole reply. awaitMore runs whenever nothing more has come yet
// (a non-blocking socket) or the receive timed out (a blocking one); false
// gives up. nullopt when the server closed without a whole reply, or gave up.
std::optional<AccountReply> ReadReply(Socket& socket, const std::function<bool()>& awaitMore);
// The same for the end of a connection that has no reply.
bool ReadClose(Socket& socket, const std::function<bool()>& awaitMore);

std::string BenchAccountId(int n);
constexpr const char* BENCH_PASSWORD = "bench password";

// Accounts BenchAccountId(first ... first+count-1), all with one verifier of
// BENCH_PASSWORD at these iterations (the server's work does not depend on
// which), in the folder's account database; false if any failed.
bool MakeBenchAccounts(const QString& folder, int count, int iterations = SCRAM_ITERATIONS, int first = 0);
