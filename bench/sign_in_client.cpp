/*
 * Turns SCRAM messages into account frames and back, and fills a store with accounts to sign in
 * to. One ScramClient holds the state of an exchange, so the opening, proof and final check must
 * run in that order on the same object, the last two taking what ReadReply returned. Both readers
 * leave the waiting and the time limit to the caller's awaitMore.
 */
#include "sign_in_client.h"

#include "account_store.h"

#include <QDateTime>
#include <cerrno>

std::optional<Bytes> SignInClient::Opening(std::u16string_view ip)
{
    const auto first = m_scram.First();
    if (!first)
        return std::nullopt;
    return EncodeAccountOpening(AccountAction::SignIn, ip, BytesOf(*first));
}

std::optional<Bytes> SignInClient::Proof(const std::optional<AccountReply>& reply)
{
    if (!reply || reply->status != AccountStatus::Continue)
        return std::nullopt;
    const auto final = m_scram.Final(TextOf(reply->payload));
    if (!final)
        return std::nullopt;
    return EncodeAccountFrame(BytesOf(*final));
}

bool SignInClient::Proved(const std::optional<AccountReply>& reply)
{
    return reply && reply->status == AccountStatus::Ok && m_scram.VerifyServer(TextOf(reply->payload));
}

std::optional<AccountReply> ReadReply(Socket& socket, const std::function<bool()>& awaitMore)
{
    Bytes received;
    std::uint8_t chunk[2048];
    for (;;) {
        const long n = socket.RecvSome(chunk, sizeof chunk);
        if (n > 0) {
            received.insert(received.end(), chunk, chunk + n);
            // A reply may come in pieces, so all bytes so far are decoded again after each read; a
            // status neither Ok nor Bad means more are needed.
            const auto parsed = DecodeAccountReply(received);
            if (parsed.status == ParseStatus::Ok)
                return parsed.value;
            if (parsed.status == ParseStatus::Bad)
                return std::nullopt;
            continue;
        }
        // The error is checked before awaitMore runs, since the events it processes could change
        // it.
        if (n == 0 || (LastSocketError() != EAGAIN && LastSocketError() != EWOULDBLOCK) || !awaitMore())
            return std::nullopt;
    }
}

bool ReadClose(Socket& socket, const std::function<bool()>& awaitMore)
{
    for (;;) {
        std::uint8_t none;
        const long n = socket.RecvSome(&none, 1);
        if (n == 0)
            return true;
        // A byte arriving where only the close is due counts as failure.
        if (n > 0 || (LastSocketError() != EAGAIN && LastSocketError() != EWOULDBLOCK) || !awaitMore())
            return false;
    }
}

std::string BenchAccountId(int n)
{
    return "user" + std::to_string(n);
}

bool MakeBenchAccounts(const QString& folder, int count, int iterations, int first)
{
    // Derived once, outside the loop, so the iterations are paid once however many accounts are
    // made.
    const auto verifier = MakeScramVerifier(SecretString(BENCH_PASSWORD), iterations);
    if (!verifier)
        return false;
    CAccountStore store;
    if (store.Open(folder).status != OpenResult::Status::Opened)
        return false;
    Account a;
    a.iterations = verifier->iterations;
    a.salt = verifier->salt;
    a.storedKey = verifier->storedKey;
    a.serverKey = verifier->serverKey;
    a.created = QDateTime::currentDateTimeUtc();
    // With first 1000 and count 5 this makes user1000 to user1004; a failure leaves the earlier
    // ones in the store.
    for (int n = first; n < first + count; ++n) {
        const std::string id = BenchAccountId(n);
        a.id.assign(id.begin(), id.end());
        a.nickname = u"사용자 " + a.id;
        if (store.Create(a).status != CreateResult::Status::Created)
            return false;
    }
    return true;
}
