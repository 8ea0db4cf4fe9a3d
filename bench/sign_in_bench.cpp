// How long a sign-in by SCRAM keeps a client waiting at the real document
// on loopback: from the client-final frame (its last message, sent once the
// client has spent its iterations) until the OK is read. The reference,
// measured in the same run and in turn with it, is the plain LOGIN round
// trip: connect, LOGIN, reply. The whole sign-in, from connect, is shown too.
//
// The document and the client share this thread, as they must: the client
// waits on the event loop, woken by its socket the moment the reply comes.
// So what the server does after sending a reply, before it returns to the
// loop, is counted too, alike in both.
//
// Every client listens on the port it connects from, as Talvane does, and
// logs out after its reply; each round starts with the push idle.
//
// Then Talvane's own whole sign-in (its lobby session, from SignIn to logged
// in, the key stretching on its worker included) at an account of 600,000
// iterations, as it makes new ones, beside one of 4096 as accounts were made
// before, in turn; and beside them the server's share alone at 600,000 (the
// client's waits for CONTINUE and for OK) and the client's stretching alone.
//
//   sign_in_bench [rounds] [rounds at 600,000]

#include "account_store.h"
#include "lobby_protocol.h"
#include "lobby_session.h"
#include "message_box.h"
#include "quenrow_doc.h"
#include "server_address.h"
#include "sign_in_client.h"
#include "socket.h"

#include <QApplication>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// How many times Talvane stretches a new verifier (sign-up, a new password).
constexpr int NEW_ITERATIONS = 600000;
// The accounts of that many iterations are BenchAccountId(SLOW_FIRST ...).
constexpr int SLOW_FIRST = 1000;
constexpr int SLOW_ACCOUNTS = 5;

class CountingPresenter : public MessagePresenter {
public:
    void Present(const BoxRequest&) override { ++m_nBoxes; }
    std::atomic<int> m_nBoxes{0};
};

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Percentile(std::vector<double> v, double share)
{
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(share * static_cast<double>(v.size())))];
}

// A connection from a lobby listener's port, read on the event loop.
struct Client {
    Socket listener;
    Socket socket;
    std::uint16_t port = 0;
    std::unique_ptr<QSocketNotifier> wake;

    bool Connect(std::uint16_t serverPort)
    {
        listener = Socket::CreateTcp();
        socket = Socket::CreateTcp();
        if (!listener.SetSharedPort() || !listener.Bind(LoopbackAddress(0)) || !listener.Listen())
            return false;
        port = listener.LocalPort().value_or(0);
        // Loopback connects at once; only the reading must not block.
        if (!socket.SetSharedPort() || !socket.Bind(LoopbackAddress(port))
            || !socket.Connect(LoopbackAddress(serverPort)) || !socket.SetNonBlocking())
            return false;
        wake = std::make_unique<QSocketNotifier>(socket.Fd(), QSocketNotifier::Read);
        return true;
    }
};

// Runs the thread's events (the server's) until the socket has more; false
// after 10 s. The main loop's tick lets the limit be checked.
std::function<bool()> AwaitOnLoop()
{
    const auto limit = Clock::now() + std::chrono::seconds(10);
    return [limit] {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return Clock::now() < limit;
    };
}

template <typename Pred>
void ProcessEventsUntil(Pred done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Leaves the lobby as it was, and lets the push of the last change end.
bool LogOut(CQuenrowDoc& doc, std::uint16_t port)
{
    Socket s = Socket::CreateTcp();
    if (!s.Connect(LoopbackAddress(doc.ListenPort())) || !s.SendAll(EncodeLogout(u"127.0.0.1", port))
        || !s.SetNonBlocking())
        return false;
    QSocketNotifier wake(s.Fd(), QSocketNotifier::Read);
    const bool closed = ReadClose(s, AwaitOnLoop());
    ProcessEventsUntil([&] { return doc.PushIdle(); });
    return closed && doc.UserCount() == 0;
}

struct SignInTimes {
    double finalToOk = 0;
    double whole = 0;
    double openingToContinue = 0;
    double proof = 0; // the client's own stretching and proof
};

std::optional<SignInTimes> TimeSignIn(CQuenrowDoc& doc, int account)
{
    SignInClient scram(BenchAccountId(account), BENCH_PASSWORD);
    const auto start = Clock::now();
    Client c;
    if (!c.Connect(doc.ListenPort()))
        return std::nullopt;
    const auto opening = scram.Opening();
    const auto asked = Clock::now();
    if (!opening || !c.socket.SendAll(*opening))
        return std::nullopt;
    const auto serverFirst = ReadReply(c.socket, AwaitOnLoop());
    const auto continued = Clock::now();
    const auto proof = scram.Proof(serverFirst);
    if (!proof)
        return std::nullopt;
    const auto sent = Clock::now();
    if (!c.socket.SendAll(*proof))
        return std::nullopt;
    const auto ok = ReadReply(c.socket, AwaitOnLoop());
    const auto done = Clock::now();
    if (!scram.Proved(ok) || ok->value != c.port || !LogOut(doc, c.port))
        return std::nullopt;
    return SignInTimes{Milliseconds(done - sent), Milliseconds(done - start), Milliseconds(continued - asked),
                       Milliseconds(sent - continued)};
}

// Talvane's sign-in as its login dialog starts it, until the session is
// logged in with the server's proof checked; then it logs out.
std::optional<double> TimeTalvaneSignIn(CQuenrowDoc& doc, const ServerEndpoint& server, int account)
{
    CLobbySession session(server, QString::fromStdString(BenchAccountId(account)));
    bool refused = false;
    QObject::connect(&session, &CLobbySession::loginFailed, [&] { refused = true; });
    QObject::connect(&session, &CLobbySession::accountRefused, [&] { refused = true; });
    const auto await = AwaitOnLoop();
    const auto start = Clock::now();
    session.SignIn(SecretString(BENCH_PASSWORD));
    while (!session.LoggedIn() && !refused)
        if (!await())
            return std::nullopt;
    const auto done = Clock::now();
    if (refused)
        return std::nullopt;
    // The LOGOUT has left once the session is logged out; the server takes it next.
    session.Logout();
    while (session.CurrentState() != CLobbySession::State::LoggedOut || doc.UserCount() != 0)
        if (!await())
            return std::nullopt;
    ProcessEventsUntil([&] { return doc.PushIdle(); });
    if (doc.UserCount() != 0)
        return std::nullopt;
    return Milliseconds(done - start);
}

std::optional<double> TimeLogin(CQuenrowDoc& doc)
{
    const auto start = Clock::now();
    Client c;
    if (!c.Connect(doc.ListenPort()) || !c.socket.SendAll(EncodeLogin(u"127.0.0.1")))
        return std::nullopt;
    Bytes reply;
    std::uint8_t chunk[LOGIN_REPLY_BYTES];
    const auto awaitMore = AwaitOnLoop();
    while (reply.size() < LOGIN_REPLY_BYTES) {
        const long n = c.socket.RecvSome(chunk, LOGIN_REPLY_BYTES - reply.size());
        if (n > 0)
            reply.insert(reply.end(), chunk, chunk + n);
        else if (n == 0 || !awaitMore())
            return std::nullopt;
    }
    const auto done = Clock::now();
    if (GetInt32(reply.data()) != c.port || !LogOut(doc, c.port))
        return std::nullopt;
    return Milliseconds(done - start);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 201;
    const int slowRounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 21;
    constexpr int kWarmUp = 10;
    // The rounds sign in to these accounts in turn.
    constexpr int kAccounts = 100;

    auto presenter = std::make_shared<CountingPresenter>();
    SetMessagePresenter(presenter);
    QTemporaryDir dir;
    if (!dir.isValid() || !MakeBenchAccounts(dir.path(), kAccounts)
        || !MakeBenchAccounts(dir.path(), SLOW_ACCOUNTS, NEW_ITERATIONS, SLOW_FIRST)) {
        std::fprintf(stderr, "sign_in_bench: could not make the accounts\n");
        return 1;
    }
    QStringList log;
    CQuenrowDoc doc(0);
    QObject::connect(&doc, &CQuenrowDoc::Logged, [&](const QString& line) { log << line; });
    if (!doc.OnNewDocument())
        return 1;
    doc.OpenAccountStore(dir.path());
    if (!doc.Accounts()) {
        std::fprintf(stderr, "sign_in_bench: the document could not open the accounts\n");
        return 1;
    }
    QTimer tick;
    tick.start(100);

    std::vector<double> finalToOk, whole, login;
    int failed = 0;
    for (int r = 0; r < kWarmUp + rounds; ++r) {
        const auto s = TimeSignIn(doc, r % kAccounts);
        const auto l = TimeLogin(doc);
        if (!s || !l) {
            ++failed;
            continue;
        }
        if (r < kWarmUp)
            continue;
        finalToOk.push_back(s->finalToOk);
        whole.push_back(s->whole);
        login.push_back(*l);
    }
    if (finalToOk.empty()) {
        std::fprintf(stderr, "sign_in_bench: every round failed\n");
        return 1;
    }

    std::printf("sign-in by SCRAM-SHA-256 (%d iterations) at the document on loopback, beside a plain LOGIN; "
                "ms, %zu rounds in turn\n",
                SCRAM_ITERATIONS, finalToOk.size());
    std::printf("  %-40s %9s %9s\n", "", "median", "p95");
    const auto row = [](const char* what, const std::vector<double>& v) {
        std::printf("  %-40s %9.3f %9.3f\n", what, Percentile(v, 0.5), Percentile(v, 0.95));
    };
    row("sign-in: client-final frame -> OK", finalToOk);
    row("reference: LOGIN, connect -> reply", login);
    row("whole sign-in, connect -> OK", whole);
    std::printf("  client-final -> OK over LOGIN: %.2fx (medians), %.2fx (p95)\n",
                Percentile(finalToOk, 0.5) / Percentile(login, 0.5),
                Percentile(finalToOk, 0.95) / Percentile(login, 0.95));
    const double p95 = Percentile(finalToOk, 0.95);
    std::printf("client-final -> OK within 50 ms: %s (p95 %.3f ms); %d failed rounds, error boxes %d, log lines %lld\n",
                p95 <= 50 ? "met" : "MISSED", p95, failed, presenter->m_nBoxes.load(),
                static_cast<long long>(log.size()));
    for (const QString& line : log.mid(0, 10))
        std::printf("  %s\n", line.toUtf8().constData());
    std::fflush(stdout);

    // Talvane's whole sign-in at both counts, and the hand client's parts at
    // 600,000, in turn.
    const auto server = ChooseServer(QStringLiteral("127.0.0.1:%1").arg(doc.ListenPort()), nullptr);
    if (!server)
        return 1;
    constexpr int kSlowWarmUp = 2;
    std::vector<double> slowWhole, oldWhole, serverShare, stretching;
    int slowFailed = 0;
    for (int r = 0; r < kSlowWarmUp + slowRounds; ++r) {
        const int slow = SLOW_FIRST + r % SLOW_ACCOUNTS;
        const auto atNew = TimeTalvaneSignIn(doc, *server, slow);
        const auto atOld = TimeTalvaneSignIn(doc, *server, r % kAccounts);
        const auto parts = TimeSignIn(doc, slow);
        if (!atNew || !atOld || !parts) {
            ++slowFailed;
            continue;
        }
        if (r < kSlowWarmUp)
            continue;
        slowWhole.push_back(*atNew);
        oldWhole.push_back(*atOld);
        serverShare.push_back(parts->openingToContinue + parts->finalToOk);
        stretching.push_back(parts->proof);
    }
    if (slowWhole.empty()) {
        std::fprintf(stderr, "sign_in_bench: every round of Talvane's sign-in failed\n");
        return 1;
    }
    std::printf("\nTalvane's whole sign-in (its session: SignIn -> logged in, the server's proof checked, the key "
                "stretching on its worker), at the document on loopback; ms, %zu rounds in turn\n",
                slowWhole.size());
    std::printf("  %-58s %9s %9s\n", "", "median", "p95");
    const auto slowRow = [](const char* what, const std::vector<double>& v) {
        std::printf("  %-58s %9.3f %9.3f\n", what, Percentile(v, 0.5), Percentile(v, 0.95));
    };
    slowRow("Talvane, account of 600,000 iterations (new verifiers)", slowWhole);
    slowRow("Talvane, account of 4096 iterations (accounts until now)", oldWhole);
    slowRow("server's share alone at 600,000: opening->CONTINUE + final->OK", serverShare);
    slowRow("client's stretching alone at 600,000 (the proof, this thread)", stretching);
    const double slowP95 = Percentile(slowWhole, 0.95);
    std::printf("whole sign-in at 600,000 within 1 s: %s (median %.1f ms, p95 %.1f ms); %d failed rounds, "
                "error boxes %d\n",
                slowP95 <= 1000 ? "met" : "MISSED", Percentile(slowWhole, 0.5), slowP95, slowFailed,
                presenter->m_nBoxes.load());
    return 0;
}
