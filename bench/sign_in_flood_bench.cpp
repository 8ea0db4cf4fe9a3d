// How long a real sign-in takes at the document while the lobby port is
// under attack: 3,000 half-open account exchanges (the account code and part
// of an opening, then nothing; each one that the server closes at its
// deadline is opened again at once) and a flood of sign-ups from one other
// address, both at the same time. The reference is the same sign-in on the
// idle server, measured first in the same run.
//
// The document runs on the main thread's event loop, as in Quenrow; the
// measured client, the half-open crowd and the flood run on threads of their
// own with blocking sockets. A sign-in is timed from its connect to its OK,
// the client's own SCRAM work included, alike in both phases; its client
// listens on the port it connects from, as Talvane does.
//
//   sign_in_flood_bench [rounds] [flood threads]

#include "account_store.h"
#include "lobby_protocol.h"
#include "message_box.h"
#include "quenrow_doc.h"
#include "sign_in_client.h"
#include "socket.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int HALF_OPEN = 3000;
constexpr auto REPLY_WAIT = std::chrono::seconds(10);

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

sockaddr_in At(const char* ip, std::uint16_t port)
{
    return MakeAddress(std::u16string(ip, ip + std::char_traits<char>::length(ip)), port);
}

// Blocking reads that give up at the deadline.
std::function<bool()> Until(Clock::time_point deadline)
{
    return [deadline] { return Clock::now() < deadline; };
}

std::optional<double> TimeSignIn(std::uint16_t serverPort)
{
    SignInClient scram(BenchAccountId(0), BENCH_PASSWORD);
    const auto start = Clock::now();
    Socket listener = Socket::CreateTcp();
    Socket s = Socket::CreateTcp();
    if (!listener.SetSharedPort() || !listener.Bind(LoopbackAddress(0)) || !listener.Listen())
        return std::nullopt;
    const std::uint16_t port = listener.LocalPort().value_or(0);
    if (!s.SetSharedPort() || !s.Bind(LoopbackAddress(port)) || !s.Connect(LoopbackAddress(serverPort))
        || !s.SetTimeouts(std::chrono::milliseconds(100), std::chrono::milliseconds(100)))
        return std::nullopt;
    const auto wait = Until(start + REPLY_WAIT);
    const auto opening = scram.Opening();
    if (!opening || !s.SendAll(*opening))
        return std::nullopt;
    const auto proof = scram.Proof(ReadReply(s, wait));
    if (!proof || !s.SendAll(*proof))
        return std::nullopt;
    const auto ok = ReadReply(s, wait);
    const auto done = Clock::now();
    if (!scram.Proved(ok) || ok->value != port)
        return std::nullopt;
    return Milliseconds(done - start);
}

// At least the rounds, and under attack for long enough that the crowd
// meets the server's deadline on its exchanges more than once.
std::vector<double> SignIns(std::uint16_t serverPort, int rounds, int& failed, Clock::duration atLeast = {})
{
    std::vector<double> times;
    const auto until = Clock::now() + atLeast;
    for (int r = 0; r < rounds || Clock::now() < until; ++r) {
        if (const auto t = TimeSignIn(serverPort))
            times.push_back(*t);
        else
            ++failed;
    }
    return times;
}

// Where the attack comes from. Another machine's addresses when this
// machine has them (on loopback in the bench's own namespace, as README
// says), since the server's per-address limits spare loopback;
// loopback addresses otherwise, which only the total bounds reach.
struct Attackers {
    const char* server;
    const char* flood;
    const char* crowd;
    bool bLan;
};

Attackers FindAttackers()
{
    Socket probe = Socket::CreateTcp();
    if (probe.Bind(At("10.77.0.2", 0)))
        return {"10.77.0.1", "10.77.0.2", "10.77.0.3", true};
    return {"127.0.0.1", "127.0.0.2", "127.0.0.3", false};
}

// The half-open crowd, from one address: kept at its size until told to stop.
void HoldHalfOpen(const Attackers& from, std::uint16_t serverPort, const std::atomic<bool>& stop,
                  std::atomic<int>& held, std::atomic<int>& reopened)
{
    const Bytes part = [] {
        const Bytes whole = EncodeAccountOpening(AccountAction::SignIn, u"127.0.0.3", BytesOf("n,,n=x,r=0"));
        return Bytes(whole.begin(), whole.begin() + 10);
    }();
    const auto open = [&] {
        Socket s = Socket::CreateTcp();
        if (!s.Bind(At(from.crowd, 0)) || !s.Connect(At(from.server, serverPort), std::chrono::seconds(5))
            || !s.SendAll(part))
            return Socket();
        return s;
    };
    std::vector<Socket> crowd(HALF_OPEN);
    for (Socket& s : crowd)
        s = open();
    std::vector<pollfd> fds(crowd.size());
    while (!stop) {
        int n = 0;
        for (std::size_t i = 0; i < crowd.size(); ++i) {
            fds[i] = {crowd[i].Fd(), POLLIN, 0};
            n += crowd[i].Valid() ? 1 : 0;
        }
        held = n;
        if (::poll(fds.data(), fds.size(), 50) < 0)
            continue;
        // Closed by the server at its deadline: opened again, as an attacker would.
        for (std::size_t i = 0; i < crowd.size(); ++i)
            if (fds[i].revents || !crowd[i].Valid()) {
                crowd[i] = open();
                ++reopened;
            }
    }
}

// Sign-ups from one address, one after another on each thread, each a new account.
void FloodSignUps(const Attackers& from, std::uint16_t serverPort, const VerifierFields& verifier,
                  const std::atomic<bool>& stop, std::atomic<int>& made, std::atomic<int>& failed)
{
    static std::atomic<int> next{0};
    while (!stop) {
        const std::string id = "flood" + std::to_string(next++);
        const SignUpRecord record{std::u16string(id.begin(), id.end()), u"홍수", verifier};
        Socket s = Socket::CreateTcp();
        if (!s.Bind(At(from.flood, 0)) || !s.Connect(At(from.server, serverPort), std::chrono::seconds(5))
            || !s.SetTimeouts(std::chrono::milliseconds(100), std::chrono::milliseconds(100))
            || !s.SendAll(EncodeAccountOpening(AccountAction::SignUp, u"", EncodeSignUp(record)))) {
            ++failed;
            continue;
        }
        const auto reply = ReadReply(s, Until(Clock::now() + REPLY_WAIT));
        if (reply && reply->status == AccountStatus::Ok)
            ++made;
        else
            ++failed;
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The crowd's ends and the server's are in this one process.
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur < 2 * HALF_OPEN + 1000) {
        std::fprintf(stderr, "sign_in_flood_bench: a descriptor limit of %lu is too small\n",
                     static_cast<unsigned long>(limit.rlim_cur));
        return 1;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 300;
    const int floodThreads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;

    auto presenter = std::make_shared<CountingPresenter>();
    SetMessagePresenter(presenter);
    QTemporaryDir dir;
    if (!dir.isValid() || !MakeBenchAccounts(dir.path(), 1)) {
        std::fprintf(stderr, "sign_in_flood_bench: could not make the account\n");
        return 1;
    }
    QStringList log;
    CQuenrowDoc doc(0);
    QObject::connect(&doc, &CQuenrowDoc::Logged, [&](const QString& line) { log << line; });
    if (!doc.OnNewDocument())
        return 1;
    doc.OpenAccountStore(dir.path());
    if (!doc.Accounts()) {
        std::fprintf(stderr, "sign_in_flood_bench: the document could not open the accounts\n");
        return 1;
    }
    const std::uint16_t port = doc.ListenPort();
    const Attackers attackers = FindAttackers();
    const auto made = MakeScramVerifier(SecretString("flood"));
    VerifierFields verifier;
    verifier.iterations = made->iterations;
    std::copy(made->salt.begin(), made->salt.end(), verifier.salt.begin());
    verifier.storedKey = made->storedKey;
    verifier.serverKey = made->serverKey;

    std::atomic<bool> finished{false};
    struct Phase {
        const char* what;
        bool bHalfOpen;
        bool bFlood;
        std::vector<double> times;
        int failed = 0;
        double seconds = 0;
        int signUps = 0;
    };
    std::vector<Phase> phases = {{"reference: idle server", false, false, {}, 0, 0, 0},
                                 {"3,000 half-open exchanges alone", true, false, {}, 0, 0, 0},
                                 {"sign-up flood alone", false, true, {}, 0, 0, 0},
                                 {"3,000 half-open exchanges + sign-up flood", true, true, {}, 0, 0, 0}};
    std::atomic<int> held{0}, reopened{0}, signUps{0}, signUpsFailed{0};
    std::thread driver([&] {
        // A few to warm up, not counted.
        int warm = 0;
        SignIns(port, 10, warm);
        for (Phase& p : phases) {
            std::atomic<bool> stop{false};
            std::thread crowd;
            if (p.bHalfOpen) {
                crowd = std::thread([&] { HoldHalfOpen(attackers, port, stop, held, reopened); });
                while (held < HALF_OPEN * 99 / 100)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            std::vector<std::thread> flood;
            for (int t = 0; p.bFlood && t < floodThreads; ++t)
                flood.emplace_back([&] { FloodSignUps(attackers, port, verifier, stop, signUps, signUpsFailed); });
            if (p.bHalfOpen || p.bFlood)
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
            const int signUpsBefore = signUps;
            const auto start = Clock::now();
            p.times = SignIns(port, rounds, p.failed, p.bHalfOpen || p.bFlood ? 3 * REQUEST_TIMEOUT : Clock::duration());
            p.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            p.signUps = signUps - signUpsBefore;
            stop = true;
            for (std::thread& t : flood)
                t.join();
            if (crowd.joinable())
                crowd.join();
            held = 0;
            // The server closes the crowd's last ones before the next phase.
            for (std::size_t pending = 1; pending > 0;) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                QMetaObject::invokeMethod(
                    &doc, [&] { return doc.PendingConnections(); }, Qt::BlockingQueuedConnection, &pending);
            }
        }
        finished = true;
    });
    QTimer tick;
    tick.start(100);
    while (!finished)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    driver.join();
    for (const Phase& p : phases)
        if (p.times.empty()) {
            std::fprintf(stderr, "sign_in_flood_bench: every round of \"%s\" failed\n", p.what);
            return 1;
        }

    std::printf("sign-in by SCRAM-SHA-256 at the document on loopback, connect -> OK, ms; %d rounds a phase, "
                "in turn in one run\n",
                rounds);
    std::printf("  %-44s %7s %9s %9s %7s %11s %11s\n", "", "rounds", "median", "p99", "failed", "p99 / idle",
                "sign-ups/s");
    const double idleP99 = Percentile(phases[0].times, 0.99);
    for (const Phase& p : phases)
        std::printf("  %-44s %7zu %9.3f %9.3f %7d %10.2fx %11.0f\n", p.what, p.times.size(), Percentile(p.times, 0.5),
                    Percentile(p.times, 0.99), p.failed, Percentile(p.times, 0.99) / idleP99, p.signUps / p.seconds);
    const double ratio = Percentile(phases.back().times, 0.99) / idleP99;
    std::printf("  both at once, p99 within 2x of idle: %s (%.2fx)\n", ratio <= 2 ? "met" : "MISSED", ratio);
    std::printf("  attack from %s: %d half-open from %s opened again after the server closed them; "
                "%d sign-ups from %s on %d threads made accounts, %d did not\n",
                attackers.bLan ? "another machine's addresses" : "loopback (spared the per-address limits)",
                reopened.load(), attackers.crowd, signUps.load(), attackers.flood, floodThreads, signUpsFailed.load());
    std::printf("  error boxes %d, log lines %lld, registry %d, bound on unfinished exchanges %zu\n",
                presenter->m_nBoxes.load(), static_cast<long long>(log.size()), doc.UserCount(), doc.PendingLimit());
    for (const QString& line : log.mid(0, 10))
        std::printf("  %s\n", line.toUtf8().constData());
    return 0;
}
