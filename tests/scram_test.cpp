/*
 * Plays SCRAM-SHA-256 logins between ScramClient and ScramServer, feeds each side hand-made
 * messages, and checks a verifier's keys with Qt's own hashing. A login runs First, Step, Final,
 * Step, VerifyServer: the server answers the opening with nonce, salt and iteration count, the
 * client proves that it knows the password, and the server then proves that it holds the verifier.
 * Each object serves one login and takes nothing more once it has finished or refused, so the
 * cases build new ones. The random nonces keep a message of one session from fitting another.
 */
#include "scram.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QMessageAuthenticationCode>
#include <gtest/gtest.h>

#include <map>
#include <stdexcept>

namespace {

using Kind = ServerStep::Kind;

// The length is passed on, so NUL bytes inside the text survive.
QByteArray ToQt(std::string_view text) { return QByteArray(text.data(), qsizetype(text.size())); }

QByteArray ToQt(std::span<const std::uint8_t> bytes)
{
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// Qt skips characters that are not base64 by default, so this does not check its input; it is
// meant for the constants here.
std::vector<std::uint8_t> FromBase64(std::string_view text)
{
    const QByteArray bytes = QByteArray::fromBase64(ToQt(text));
    return {bytes.begin(), bytes.end()};
}

// The value of "name=" among a SCRAM message's comma-separated attributes.
std::string Attribute(std::string_view message, char name)
{
    const std::string key = std::string(1, name) + "=";
    std::size_t at = 0;
    // For the last field find() gives npos, which min() turns into the end of the message; at then
    // moves past the size and the loop ends.
    while (at <= message.size()) {
        const std::size_t end = std::min(message.find(',', at), message.size());
        const std::string_view field = message.substr(at, end - at);
        // Only the start of a field is compared, so an '=' inside a value does no harm:
        // "r=ab,s=QQ==,i=4096" asked for 's' gives "QQ==". A missing attribute and an empty one
        // both give an empty string.
        if (field.starts_with(key))
            return std::string(field.substr(2));
        at = end + 1;
    }
    return {};
}

// A server that knows these IDs' verifiers, asked through its lookup.
ScramServer ServerFor(std::map<std::string, ScramVerifier> users)
{
    // The map moves into the lambda, so the server carries its users with it and depends on
    // nothing in the calling test.
    return ScramServer([users = std::move(users)](std::string_view id) -> std::optional<ScramVerifier> {
        const auto it = users.find(std::string(id));
        return it == users.end() ? std::nullopt : std::optional(it->second);
    });
}

ScramVerifier VerifierOf(std::string_view password, int iterations = SCRAM_ITERATIONS)
{
    // A failure is recorded and an empty verifier returned, because ASSERT cannot be used in a
    // function that returns a value.
    std::optional<ScramVerifier> v = MakeScramVerifier(SecretString(password), iterations);
    EXPECT_TRUE(v.has_value());
    return v.value_or(ScramVerifier{});
}

// The genuine messages of one login of "user" with "pencil", run to its end.
struct Transcript {
    std::string clientFirst;
    std::string serverFirst;
    std::string clientFinal;
};

// A client step that fails becomes an empty message, which the server refuses, so a break anywhere
// shows up in the checks at the end. Both directions are checked: the server accepts the client
// and the client accepts the server.
Transcript GenuineLogin(const ScramVerifier& verifier)
{
    ScramClient client("user", SecretString("pencil"));
    ScramServer server = ServerFor({{"user", verifier}});
    Transcript t;
    t.clientFirst = client.First().value_or("");
    t.serverFirst = server.Step(t.clientFirst).message;
    t.clientFinal = client.Final(t.serverFirst).value_or("");
    const ServerStep last = server.Step(t.clientFinal);
    EXPECT_EQ(last.kind, Kind::Authenticated);
    EXPECT_TRUE(client.VerifyServer(last.message));
    return t;
}

// RFC 7677, section 3.
constexpr std::string_view RFC_SALT = "W22ZaJ0SNY7soEsUEjb6gQ==";
constexpr std::string_view RFC_CLIENT_FIRST = "n,,n=user,r=rOprNGfwEbeRWgbNEkqO";
// The nonce is the client's, followed by the server's own part; the client's final message has to
// repeat the whole of it.
constexpr std::string_view RFC_SERVER_FIRST =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
constexpr std::string_view RFC_CLIENT_FINAL_WITHOUT_PROOF =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0";
constexpr std::string_view RFC_PROOF = "dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";
constexpr std::string_view RFC_SERVER_SIGNATURE = "6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";

} // namespace

// Found by argument-dependent lookup, so failures name the kind.
static void PrintTo(ServerStep::Kind kind, std::ostream* out)
{
    // The enumerator's value is the index, so the names have to stay in the order of the enum.
    static const char* const names[] = {"Continue", "Authenticated", "UnknownId", "WrongPassword", "Malformed"};
    *out << names[static_cast<int>(kind)];
}

// gsasl draws its nonces itself, so the vector's exchange cannot be replayed;
// the verifier's keys must instead reproduce the vector's proofs.
TEST(ScramVector, VerifierReproducesBothProofs)
{
    // The salt is given here instead of drawn, since the published proofs hold only for this salt
    // and count.
    const std::optional<ScramVerifier> v = MakeScramVerifier(SecretString("pencil"), FromBase64(RFC_SALT), 4096);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->iterations, 4096);
    EXPECT_EQ(v->salt, FromBase64(RFC_SALT));

    // client-first-message-bare, server-first, client-final without its proof.
    const QByteArray authMessage = ToQt(RFC_CLIENT_FIRST.substr(3)) + ',' + ToQt(RFC_SERVER_FIRST) + ',' +
                                   ToQt(RFC_CLIENT_FINAL_WITHOUT_PROOF);

    // The server's signature is the HMAC of the exchange under serverKey, so a match proves that
    // key.
    const QByteArray serverSignature =
        QMessageAuthenticationCode::hash(authMessage, ToQt(v->serverKey), QCryptographicHash::Sha256);
    EXPECT_EQ(serverSignature.toBase64().toStdString(), RFC_SERVER_SIGNATURE);

    // The proof is the client key XORed with the client signature. XORing it with the signature
    // again gives back the key, and the SHA-256 of that key must be storedKey. This checks
    // storedKey without the verifier ever containing the client key itself.
    QByteArray clientKey = QByteArray::fromBase64(ToQt(RFC_PROOF));
    const QByteArray clientSignature =
        QMessageAuthenticationCode::hash(authMessage, ToQt(v->storedKey), QCryptographicHash::Sha256);
    // The loop indexes both arrays by the first one's size, so unequal sizes have to end the test
    // here.
    ASSERT_EQ(clientKey.size(), clientSignature.size());
    for (qsizetype i = 0; i < clientKey.size(); ++i)
        clientKey[i] = char(clientKey[i] ^ clientSignature[i]);
    EXPECT_EQ(QCryptographicHash::hash(clientKey, QCryptographicHash::Sha256), ToQt(v->storedKey));
}

TEST(ScramVector, ServerOffersTheVerifiersSaltAndCount)
{
    const std::optional<ScramVerifier> v = MakeScramVerifier(SecretString("pencil"), FromBase64(RFC_SALT), 4096);
    ASSERT_TRUE(v);
    ScramServer server = ServerFor({{"user", *v}});
    // The server's part of the nonce differs on each run, so the answer is checked attribute by
    // attribute and not as a whole.
    const ServerStep first = server.Step(RFC_CLIENT_FIRST);
    ASSERT_EQ(first.kind, Kind::Continue);
    EXPECT_EQ(Attribute(first.message, 's'), RFC_SALT);
    EXPECT_EQ(Attribute(first.message, 'i'), "4096");
    // The client's nonce, then the server's own part.
    const std::string nonce = Attribute(first.message, 'r');
    EXPECT_TRUE(nonce.starts_with("rOprNGfwEbeRWgbNEkqO"));
    EXPECT_GT(nonce.size(), std::string_view("rOprNGfwEbeRWgbNEkqO").size());
    EXPECT_EQ(server.AuthId(), "user");
}

TEST(ScramVerifierMaking, FreshSaltEachTime)
{
    // Equal passwords must not give equal records, hence the two calls with the same input. The
    // last check passes a's salt back in, to show that the salt alone made the difference.
    const ScramVerifier a = VerifierOf("pencil");
    const ScramVerifier b = VerifierOf("pencil");
    EXPECT_EQ(a.salt.size(), SCRAM_SALT_BYTES);
    EXPECT_EQ(a.iterations, SCRAM_ITERATIONS);
    EXPECT_NE(a.salt, b.salt);
    EXPECT_NE(a.storedKey, b.storedKey);
    // The same password and salt give the same keys.
    EXPECT_EQ(MakeScramVerifier(SecretString("pencil"), a.salt), a);
}

TEST(ScramVerifierMaking, RefusesWhatNoClientCouldUse)
{
    const std::vector<std::uint8_t> salt(SCRAM_SALT_BYTES, 7);
    // Each row spoils one thing in an otherwise usable set, so that thing alone must cause the
    // refusal. The password is a std::string built with its length, 7, because a C string would
    // end at the NUL. Soft hyphens are mapped to nothing by SASLprep, which leaves an empty
    // password. SCRAM_ITERATIONS is itself the lowest count taken, so one less is refused.
    const struct {
        const char* name;
        std::string password;
        std::vector<std::uint8_t> salt;
        int iterations;
    } cases[] = {
        {"empty password", "", salt, SCRAM_ITERATIONS},
        {"NUL inside", std::string("pen\0cil", 7), salt, SCRAM_ITERATIONS},
        {"control character SASLprep prohibits", "pen\acil", salt, SCRAM_ITERATIONS},
        {"nothing left after SASLprep", "\u00AD\u00AD", salt, SCRAM_ITERATIONS},
        {"no salt", "pencil", {}, SCRAM_ITERATIONS},
        {"count too low", "pencil", salt, SCRAM_ITERATIONS - 1},
        {"count too high", "pencil", salt, SCRAM_MAX_ITERATIONS + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(MakeScramVerifier(SecretString(c.password), c.salt, c.iterations));
    }
}

TEST(ScramLogin, ClientAgainstServer)
{
    // 비밀번호 in conjoining jamo: NFKC composes it back.
    const std::string decomposed = "\u1107\u1175\u1106\u1175\u11AF\u1107\u1165\u11AB\u1112\u1169";
    // The defaults describe an ordinary login, so a row lists only what differs. SASLprep
    // normalizes both passwords before hashing: the ten jamo become the same four syllables as the
    // stored text, and the single ligature character becomes "fi".
    struct Case {
        const char* name;
        std::string stored;
        std::string typed;
        Kind expected;
        int iterations = SCRAM_ITERATIONS;
        std::string id = "user";
        bool tamperServerProof = false;
    };
    const Case cases[] = {
        {"right password", "pencil", "pencil", Kind::Authenticated},
        {"wrong password", "pencil", "pencjl", Kind::WrongPassword},
        {"unknown ID", "pencil", "pencil", Kind::UnknownId, SCRAM_ITERATIONS, "nobody"},
        {"higher count", "pencil", "pencil", Kind::Authenticated, 2 * SCRAM_ITERATIONS},
        {"Korean with ligature", "비밀번호ﬁ", "비밀번호ﬁ", Kind::Authenticated},
        {"ligature typed apart", "비밀번호ﬁ", "비밀번호fi", Kind::Authenticated},
        {"Hangul typed as jamo", "비밀번호", decomposed, Kind::Authenticated},
        {"Korean, one syllable short", "비밀번호ﬁ", "비밀번ﬁ", Kind::WrongPassword},
        {"server proof tampered", "pencil", "pencil", Kind::Authenticated, SCRAM_ITERATIONS, "user", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The server knows only "user", with the verifier of the stored password; the client is
        // given the typed one.
        ScramServer server = ServerFor({{"user", VerifierOf(c.stored, c.iterations)}});
        ScramClient client(c.id, SecretString(c.typed));

        const std::optional<std::string> clientFirst = client.First();
        ASSERT_TRUE(clientFirst);
        const ServerStep first = server.Step(*clientFirst);
        // The ID can be read after the first step even when nobody has it.
        EXPECT_EQ(server.AuthId(), c.id);
        // An unknown ID ends the exchange at once: there is no challenge for the client to answer,
        // so the remaining steps do not apply.
        if (c.expected == Kind::UnknownId) {
            EXPECT_EQ(first.kind, Kind::UnknownId);
            continue;
        }
        ASSERT_EQ(first.kind, Kind::Continue);
        // The client learns the count from this message, which is how a verifier with twice the
        // usual count still works.
        EXPECT_EQ(Attribute(first.message, 'i'), std::to_string(c.iterations));

        const std::optional<std::string> clientFinal = client.Final(first.message);
        ASSERT_TRUE(clientFinal);
        ServerStep last = server.Step(*clientFinal);
        EXPECT_EQ(last.kind, c.expected);
        // Index 2 is the first character after "v=". Exchanging it for another base64 letter keeps
        // the message well formed, so only the signature's value is wrong.
        if (c.tamperServerProof)
            last.message[2] = last.message[2] == 'A' ? 'B' : 'A';
        // The server has already accepted the client in the tampered case; only this check on the
        // client's side can notice the wrong server proof.
        EXPECT_EQ(client.VerifyServer(last.message), c.expected == Kind::Authenticated && !c.tamperServerProof);
        // Each side is done: nothing more is taken.
        EXPECT_EQ(server.Step(*clientFinal).kind, Kind::Malformed);
        EXPECT_FALSE(client.VerifyServer(last.message));
    }
}

TEST(ScramLogin, ClientRefusesCountsOutsideTheRange)
{
    // The counts are text so that numbers too large for any integer type can be tried. 4095 and
    // 4096 lie on either side of the lower limit.
    const struct {
        const char* count;
        bool accepted;
    } cases[] = {
        {"1000", false},
        {"4095", false},
        {"4096", true},
        {"1048577", false},
        {"4294971392", false}, // 2^32 + 4096: would wrap to 4096 in 32 bits
        {"99999999999999999999999", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        ScramClient client("user", SecretString("pencil"));
        // The answer has to begin with this client's own random nonce, or it would be refused for
        // the nonce and the count would never be tested.
        const std::string nonce = Attribute(client.First().value_or(""), 'r');
        ASSERT_FALSE(nonce.empty());
        const std::string serverFirst = "r=" + nonce + "srv,s=QSXCR+Q6sek8bf92,i=" + c.count;
        EXPECT_EQ(client.Final(serverFirst).has_value(), c.accepted);
    }
}

TEST(ScramLogin, ClientRejectsBadServerMessages)
{
    // "~" stands for the client's nonce.
    const struct {
        // The last row is built with its length, 33, so that the text behind the NUL is part of
        // the message.
        const char* name;
        std::string serverFirst;
    } cases[] = {
        {"empty", ""},
        {"garbage", "hello, world"},
        {"another client's nonce", "r=xyzsrv,s=QSXCR+Q6sek8bf92,i=4096"},
        {"no salt", "r=~srv,i=4096"},
        {"salt not base64", "r=~srv,s=!!!!,i=4096"},
        {"NUL inside", std::string("r=~srv,s=QSXC\0R+Q6sek8bf92,i=4096", 33)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScramClient client("user", SecretString("pencil"));
        const std::string nonce = Attribute(client.First().value_or(""), 'r');
        ASSERT_FALSE(nonce.empty());
        std::string serverFirst = c.serverFirst;
        // Rows without "~" are sent as they stand, which is what the row with another client's
        // nonce relies on.
        if (const std::size_t at = serverFirst.find('~'); at != std::string::npos)
            serverFirst.replace(at, 1, nonce);
        EXPECT_FALSE(client.Final(serverFirst));
        // Final did not succeed, so there is no signature to expect, and even a well-formed one
        // has to be refused.
        EXPECT_FALSE(client.VerifyServer("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="));
    }
}

TEST(ScramLogin, ClientStepsOnlyInOrder)
{
    // Both messages are well formed, so only the missing First can be the reason for the refusal.
    ScramClient early("user", SecretString("pencil"));
    EXPECT_FALSE(early.Final("r=abc,s=QSXCR+Q6sek8bf92,i=4096"));
    EXPECT_FALSE(early.VerifyServer("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4="));

    ScramClient twice("user", SecretString("pencil"));
    const std::optional<std::string> first = twice.First();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->starts_with("n,,n=user,r="));
    // A second opening is refused, so one object cannot start two logins.
    EXPECT_FALSE(twice.First());
}

TEST(ScramLogin, ClientNamesOnlyValidIds)
{
    // Comma and '=' have a meaning in SCRAM messages; a space, a line break, Korean letters and
    // the empty ID are refused as well. The constructor takes any of them, and it is First that
    // gives nothing.
    for (const char* id : {"", "a,b", "a=b", "a b", "사용자", "user\n"}) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(ScramClient(id, SecretString("pencil")).First());
    }
    EXPECT_TRUE(ScramClient("Kim.J_9-x", SecretString("pencil")).First());
}

TEST(ScramServerInput, RejectsBadMessagesWithoutCrashing)
{
    const ScramVerifier verifier = VerifierOf("pencil");
    // This login succeeds against the same verifier the cases use, so its messages carry a right
    // proof and fail in a replay only because of the nonce.
    const Transcript a = GenuineLogin(verifier);
    // The client may be a temporary, since only its opening is used and its Final is never called.
    const std::string clientFirstB = ScramClient("user", SecretString("pencil")).First().value_or("");
    // Malformed stands for a message that cannot be parsed, asks for something not supported or
    // comes at the wrong point. WrongPassword stands for one that is well formed but does not
    // verify.
    const struct {
        const char* name;
        std::vector<std::string> messages; // all but the last go on
        Kind expected;
    } cases[] = {
        {"empty", {""}, Kind::Malformed},
        {"garbage", {"\x01\xff garbage,,,="}, Kind::Malformed},
        {"NUL inside", {std::string("n,,n=user,r=abc\0def", 19)}, Kind::Malformed},
        {"cut before the ID", {"n,,"}, Kind::Malformed},
        {"cut after the ID", {"n,,n=user"}, Kind::Malformed},
        {"cut before the nonce", {"n,,n=user,r"}, Kind::Malformed},
        {"empty nonce", {"n,,n=user,r="}, Kind::Malformed},
        {"acting for another ID", {"n,a=admin,n=user,r=abcdef"}, Kind::Malformed},
        {"channel binding asked for", {"p=tls-unique,,n=user,r=abcdef"}, Kind::Malformed},
        {"client-final first", {a.clientFinal}, Kind::Malformed},
        {"server's own message", {a.serverFirst}, Kind::Malformed},
        {"client-first twice", {clientFirstB, clientFirstB}, Kind::Malformed},
        {"empty client-final", {clientFirstB, ""}, Kind::Malformed},
        {"garbage client-final", {clientFirstB, "c=biws,r=,p="}, Kind::Malformed},
        // Well formed, but the nonce is not this session's.
        {"replayed exchange", {a.clientFirst, a.clientFinal}, Kind::WrongPassword},
        {"another session's client-final", {clientFirstB, a.clientFinal}, Kind::WrongPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScramServer server = ServerFor({{"user", verifier}});
        for (std::size_t i = 0; i + 1 < c.messages.size(); ++i)
            ASSERT_EQ(server.Step(c.messages[i]).kind, Kind::Continue);
        // The messages before this one had to be accepted, so the refusal belongs to the last one
        // and to nothing earlier.
        const ServerStep last = server.Step(c.messages.back());
        EXPECT_EQ(last.kind, c.expected);
        // A refusal carries no text to send on.
        EXPECT_TRUE(last.message.empty());
        // Once refused, the session takes nothing more.
        EXPECT_EQ(server.Step(a.clientFirst).kind, Kind::Malformed);
    }
}

TEST(ScramServerInput, RejectsCutOrAlteredClientFinal)
{
    const ScramVerifier verifier = VerifierOf("pencil");
    // The proof is 32 bytes, which is 44 base64 characters. One character less leaves 43, which is
    // not a multiple of four; four less leave 40, which decode to 30 bytes. Both are Malformed.
    // The changes that keep the form intact give WrongPassword instead.
    const struct {
        const char* name;
        std::string (*alter)(std::string final);
        Kind expected;
    } cases[] = {
        {"only the binding", [](std::string f) { return f.substr(0, f.find(",r=")); }, Kind::Malformed},
        {"without the proof", [](std::string f) { return f.substr(0, f.find(",p=")); }, Kind::Malformed},
        {"empty proof", [](std::string f) { return f.substr(0, f.find(",p=") + 3); }, Kind::Malformed},
        {"last character cut", [](std::string f) { return f.substr(0, f.size() - 1); }, Kind::Malformed},
        {"proof four characters short", [](std::string f) { return f.substr(0, f.size() - 4); }, Kind::Malformed},
        {"proof altered", [](std::string f) {
             // Points at the first character of the proof. Exchanging one base64 letter for
             // another keeps the length at 32 bytes.
             const std::size_t at = f.find(",p=") + 3;
             f[at] = f[at] == 'A' ? 'B' : 'A';
             return f;
         },
         Kind::WrongPassword},
        {"binding of another header", [](std::string f) { return "c=eSws" + f.substr(f.find(",r=")); },
         Kind::WrongPassword},
        {"nonce cut", [](std::string f) { return f.erase(f.find(",p=") - 1, 1); }, Kind::WrongPassword},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new pair for each case, because one refusal ends the session and the final message
        // fits only the nonce it answers.
        ScramServer server = ServerFor({{"user", verifier}});
        ScramClient client("user", SecretString("pencil"));
        const ServerStep first = server.Step(client.First().value_or(""));
        ASSERT_EQ(first.kind, Kind::Continue);
        const std::string genuine = client.Final(first.message).value_or("");
        // The alterations search for ",r=" and ",p=", so they need a real message to work on.
        ASSERT_FALSE(genuine.empty());

        const ServerStep last = server.Step(c.alter(genuine));
        EXPECT_EQ(last.kind, c.expected);
        // The genuine message after a refused one does not log in either.
        EXPECT_EQ(server.Step(genuine).kind, Kind::Malformed);
    }
}

TEST(ScramServerInput, LookupSeesOnlyValidIdsOnce)
{
    // The lookup holds references to this list and to the verifier, so both are declared before
    // the servers that call it.
    std::vector<std::string> asked;
    const ScramVerifier verifier = VerifierOf("pencil");
    const auto lookup = [&](std::string_view id) -> std::optional<ScramVerifier> {
        asked.emplace_back(id);
        return verifier;
    };
    ScramServer named(lookup);
    ScramClient client("user", SecretString("pencil"));
    const ServerStep first = named.Step(client.First().value_or(""));
    ASSERT_EQ(first.kind, Kind::Continue);
    EXPECT_EQ(named.Step(client.Final(first.message).value_or("")).kind, Kind::Authenticated);
    // Two steps, but one question: the lookup is asked at the client's opening and not again for
    // its proof.
    EXPECT_EQ(asked, std::vector<std::string>{"user"});

    // gsasl undoes the escape; the ID it gives is none of ours.
    ScramServer escaped(lookup);
    // "=2C" is SCRAM's escape for a comma, so the ID becomes "a,b". AuthId reports it, but it is
    // not a valid ID and the lookup is not asked, which is why the list still has one entry.
    EXPECT_EQ(escaped.Step("n,,n=a=2Cb,r=abcdef").kind, Kind::UnknownId);
    EXPECT_EQ(escaped.AuthId(), "a,b");
    EXPECT_EQ(asked.size(), 1u);
}

TEST(ScramServerInput, StoredVerifierTheClientWouldRefuseIsNone)
{
    // The values are set by hand, since MakeScramVerifier refuses to produce such a verifier. The
    // server treats the ID as unknown instead of sending a challenge that a client would turn
    // down.
    ScramVerifier weak = VerifierOf("pencil");
    weak.iterations = 1000;
    ScramVerifier saltless = VerifierOf("pencil");
    saltless.salt.clear();
    for (const ScramVerifier& v : {weak, saltless}) {
        ScramServer server = ServerFor({{"user", v}});
        EXPECT_EQ(server.Step(ScramClient("user", SecretString("pencil")).First().value_or("")).kind,
                  Kind::UnknownId);
    }
}

TEST(ScramServerInput, LookupFailureReachesTheCaller)
{
    // An error in the lookup is not turned into UnknownId, so the caller can tell a failed
    // database from a missing user.
    ScramServer server([](std::string_view) -> std::optional<ScramVerifier> { throw std::runtime_error("db"); });
    EXPECT_THROW((void)server.Step("n,,n=user,r=abcdef"), std::runtime_error);
    // The session is over after the exception: the same message now gives Malformed instead of
    // throwing, so the lookup is not called a second time.
    EXPECT_EQ(server.Step("n,,n=user,r=abcdef").kind, Kind::Malformed);
}
