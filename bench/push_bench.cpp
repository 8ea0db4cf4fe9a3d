// The user-list push through the real document against N listening clients:
//
//  1. the push of a request next to a plain loopback program that connects
//     and sends the same bytes in one send per client, N = 250 ... 2,000;
//  2. how long a LOGIN waits for its reply while such a push runs, next to
//     the floor this machine sets: a bare thread that only answers LOGIN and
//     LOGOUT, probed the same way while the plain program sends;
//  3. a lobby of 1,000 users arriving in bursts of 50, until every client
//     holds the complete list; then the same lobby signing in by SCRAM to
//     accounts made beforehand, beside it;
//  4. a restarted document: until every saved client holds the list again;
//  5. the server's memory across LOGIN/LOGOUT cycles.
//
//   push_bench [repetitions] [cycles]
//
// The listening clients and the bare lobby are in push_fakes.h, the client
// side of a sign-in in sign_in_client.h.

#include "lobby_protocol.h"
#include "message_box.h"
#include "push_fakes.h"
#include "quenrow_doc.h"
#include "sign_in_client.h"
#include "socket.h"
#include "state_store.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <vector>

namespace {

void RaiseDescriptorLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Counts boxes instead of showing them; a clean run shows none.
class CountingPresenter : public MessagePresenter {
public:
    void Present(const BoxRequest&) override { ++m_nBoxes; }
    std::atomic<int> m_nBoxes{0};
};

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The value below which the given share of the samples lies.
double Percentile(std::vector<double> v, double share)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(share * static_cast<double>(v.size())))];
}

double Median(std::vector<double> v)
{
    return Percentile(std::move(v), 0.5);
}

// Runs the window thread's events until the condition holds (checked at
// every event; main() keeps a 5 ms timer ticking so that there is one).
template <typename Pred>
void ProcessEventsUntil(Pred done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}


void SendCode7(std::uint16_t serverPort)
{
    Socket request = Socket::CreateTcp();
    Bytes code;
    AppendInt32(code, 7);
    if (!request.Connect(LoopbackAddress(serverPort)) || !request.SendAll(code))
        std::perror("request");
}

// One request on the lobby port (a code the server only answers with a push)
// until every client holds the list.
double TimeServerPush(CQuenrowDoc& doc, Crowd& crowd, const Bytes& expected)
{
    ProcessEventsUntil([&] { return doc.PushIdle() && crowd.Drained(); });
    crowd.Expect(expected);
    const auto start = Clock::now();
    SendCode7(doc.ListenPort());
    ProcessEventsUntil([&] { return crowd.Complete(); });
    return Milliseconds(crowd.CompletedAt() - start);
}

// The plain program: connect, one send of the whole list, close, per client.
void SendPlain(const Crowd& crowd, const Bytes& expected)
{
    for (std::uint16_t port : crowd.Ports()) {
        Socket s = Socket::CreateTcp();
        if (!s.Connect(LoopbackAddress(port)) || !s.SendAll(expected))
            std::perror("plain send");
    }
}

double TimePlainSends(Crowd& crowd, const Bytes& expected)
{
    ProcessEventsUntil([&] { return crowd.Drained(); });
    crowd.Expect(expected);
    const auto start = Clock::now();
    std::thread sender([&] { SendPlain(crowd, expected); });
    ProcessEventsUntil([&] { return crowd.Complete(); });
    sender.join();
    return Milliseconds(crowd.CompletedAt() - start);
}

// LOGIN from a port of its own until the reply is in; -1 if none came.
double TimeLogin(std::uint16_t serverPort, std::uint16_t* assigned)
{
    const auto start = Clock::now();
    Socket s = Socket::CreateTcp();
    std::uint8_t reply[LOGIN_REPLY_BYTES];
    s.SetTimeouts(std::chrono::seconds(10), std::chrono::seconds(10));
    if (!s.Connect(LoopbackAddress(serverPort)) || !s.SendAll(EncodeLogin(u"127.0.0.1"))
        || s.RecvAll(reply, sizeof reply) != RecvStatus::Complete)
        return -1;
    *assigned = static_cast<std::uint16_t>(GetInt32(reply));
    return Milliseconds(Clock::now() - start);
}

// LOGINs one after another from the moment the crowd is being sent to until
// it holds the list (200 at most), each followed by its LOGOUT; their waits
// for the reply. Runs on a thread of its own and says when it is done.
std::vector<double> ProbeLogins(std::uint16_t serverPort, const Crowd& crowd, std::atomic<bool>& done)
{
    std::vector<double> waits;
    while (!crowd.Busy())
        std::this_thread::yield();
    while (!crowd.Complete() && waits.size() < 200) {
        std::uint16_t port = 0;
        waits.push_back(TimeLogin(serverPort, &port));
        // Handled once the server closes: the registry is as it was.
        Socket logout = Socket::CreateTcp();
        std::uint8_t none;
        if (!logout.Connect(LoopbackAddress(serverPort)) || !logout.SendAll(EncodeLogout(u"127.0.0.1", port))
            || logout.RecvAll(&none, 1) != RecvStatus::Closed)
            std::perror("logout");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    done = true;
    return waits;
}

// The LOGIN waits while the server pushes to every client.
std::vector<double> LoginWaitsDuringPush(CQuenrowDoc& doc, Crowd& crowd, const Bytes& expected)
{
    ProcessEventsUntil([&] { return doc.PushIdle() && crowd.Drained(); });
    crowd.Expect(expected);
    std::atomic<bool> done{false};
    SendCode7(doc.ListenPort());
    std::vector<double> waits;
    std::thread prober([&] { waits = ProbeLogins(doc.ListenPort(), crowd, done); });
    ProcessEventsUntil([&] { return done.load(); });
    prober.join();
    // Let the pushes of the probes end before the next measurement.
    ProcessEventsUntil([&] { return doc.PushIdle(); });
    return waits;
}


// The LOGIN waits at the bare lobby while the plain program sends to every client.
std::vector<double> LoginWaitsDuringPlainSends(Crowd& crowd, const Bytes& expected)
{
    BareLobby bare;
    ProcessEventsUntil([&] { return crowd.Drained(); });
    crowd.Expect(expected);
    std::atomic<bool> done{false};
    std::thread sender([&] { SendPlain(crowd, expected); });
    std::vector<double> waits;
    std::thread prober([&] { waits = ProbeLogins(bare.Port(), crowd, done); });
    ProcessEventsUntil([&] { return done.load(); });
    prober.join();
    sender.join();
    return waits;
}

void BenchPush(CQuenrowDoc& doc, int n, int repetitions, QAbstractEventDispatcher* wake)
{
    Crowd crowd(n, wake);
    for (std::uint16_t port : crowd.Ports())
        doc.AddUser(UserEntry{u"", u"", u"127.0.0.1", port});
    const Bytes expected = EncodeUserList(doc.Users());
    std::vector<double> server, plain, logins, bareLogins;
    for (int r = 0; r < repetitions; ++r) {
        server.push_back(TimeServerPush(doc, crowd, expected));
        plain.push_back(TimePlainSends(crowd, expected));
        for (double w : LoginWaitsDuringPush(doc, crowd, expected))
            logins.push_back(w);
        for (double w : LoginWaitsDuringPlainSends(crowd, expected))
            bareLogins.push_back(w);
    }
    const double s = Median(server), p = Median(plain);
    auto waits = [](const std::vector<double>& v) {
        char text[128];
        std::snprintf(text, sizeof text, "median %6.3f ms, p99 %6.3f ms, max %7.3f ms (%zu LOGINs)", Median(v),
                      Percentile(v, 0.99), v.empty() ? 0 : *std::max_element(v.begin(), v.end()), v.size());
        return std::string(text);
    };
    std::printf("N=%-5d list %8zu B   request->all lists %9.3f ms   plain %9.3f ms   ratio %5.2f   (medians of %d)%s\n"
                "        LOGIN reply during the push: %s\n"
                "        floor, a bare answerer during the plain sends: %s\n",
                n, expected.size(), s, p, s / p, repetitions, crowd.Broken() ? "  BAD DATA" : "",
                waits(logins).c_str(), waits(bareLogins).c_str());
    std::fflush(stdout);
    while (doc.UserCount() > 0)
        doc.RemoveUserAt(0);
    doc.PushUserList();
    ProcessEventsUntil([&] { return doc.PushIdle(); });
}

// 1,000 clients log in, 50 at a time, each burst sent as soon as the last
// one's replies are in; timed until every client holds the complete list,
// which is returned.
double BenchFill(CQuenrowDoc& doc, int users, int burst, QAbstractEventDispatcher* wake)
{
    Crowd crowd(users, wake);
    const std::uint16_t serverPort = doc.ListenPort();
    std::atomic<bool> loggedIn{false};
    std::atomic<int> failed{0};
    const auto start = Clock::now();
    std::thread clients([&] {
        for (int first = 0; first < users; first += burst) {
            std::vector<Socket> logins;
            for (int i = first; i < std::min(users, first + burst); ++i) {
                Socket s = Socket::CreateTcp();
                if (!s.SetSharedPort() || !s.Bind(LoopbackAddress(crowd.Ports()[static_cast<std::size_t>(i)]))
                    || !s.Connect(LoopbackAddress(serverPort)) || !s.SendAll(EncodeLogin(u"127.0.0.1")))
                    ++failed;
                logins.push_back(std::move(s));
            }
            for (Socket& s : logins) {
                std::uint8_t reply[LOGIN_REPLY_BYTES];
                s.SetTimeouts(std::chrono::seconds(10), std::chrono::seconds(10));
                if (s.RecvAll(reply, sizeof reply) != RecvStatus::Complete)
                    ++failed;
            }
        }
        loggedIn = true;
    });
    ProcessEventsUntil([&] { return loggedIn.load(); });
    clients.join();
    const double loginMs = Milliseconds(Clock::now() - start);
    crowd.Expect(EncodeUserList(doc.Users()));
    // Not complete unless the last burst's push reaches everybody.
    ProcessEventsUntil([&] { return crowd.Complete() || Clock::now() - start > std::chrono::seconds(120); });
    std::printf("fill: %d users in bursts of %d: every LOGIN answered after %.0f ms, every client holds the "
                "complete list after %.0f ms%s; registry %d, %d failed LOGINs\n",
                users, burst, loginMs, Milliseconds(crowd.CompletedAt() - start),
                crowd.Complete() ? "" : " (NOT COMPLETE within 120 s)", doc.UserCount(), failed.load());
    std::fflush(stdout);
    const double completeMs = Milliseconds(crowd.CompletedAt() - start);
    while (doc.UserCount() > 0)
        doc.RemoveUserAt(0);
    doc.PushUserList();
    ProcessEventsUntil([&] { return doc.PushIdle(); });
    return completeMs;
}

// The same fill by sign-ins: each client signs in by SCRAM from its own
// listener's port to an account made beforehand in the store, at a document
// of its own. A burst sends its openings, answers each CONTINUE with its
// proof in turn, then reads each OK. This thread spends every client's
// iterations one after another, where clients on their own machines would
// overlap: that time is shown apart.
void BenchAccountFill(int users, int burst, double loginFillMs, QAbstractEventDispatcher* wake)
{
    QTemporaryDir dir;
    if (!MakeBenchAccounts(dir.path(), users)) {
        std::printf("fill by account: could not make the accounts\n");
        return;
    }
    CQuenrowDoc doc(0);
    int logLines = 0;
    QObject::connect(&doc, &CQuenrowDoc::Logged, [&] { ++logLines; });
    if (!doc.OnNewDocument())
        return;
    doc.OpenAccountStore(dir.path());
    Crowd crowd(users, wake);
    const std::uint16_t serverPort = doc.ListenPort();
    std::atomic<bool> signedIn{false};
    std::atomic<int> failed{0};
    Clock::duration proving{};
    const auto start = Clock::now();
    std::thread clients([&] {
        const auto giveUp = [] { return false; }; // blocking sockets: only a time-out gets here
        struct SignIn {
            SignInClient scram;
            Socket socket;
            std::uint16_t port;
            bool bGoing;
        };
        for (int first = 0; first < users; first += burst) {
            std::vector<SignIn> signIns;
            for (int i = first; i < std::min(users, first + burst); ++i) {
                SignIn& c = signIns.emplace_back(SignIn{SignInClient(BenchAccountId(i), BENCH_PASSWORD),
                                                        Socket::CreateTcp(), crowd.Ports()[static_cast<std::size_t>(i)],
                                                        false});
                const auto opening = c.scram.Opening();
                c.bGoing = opening && c.socket.SetSharedPort() && c.socket.Bind(LoopbackAddress(c.port))
                    && c.socket.SetTimeouts(std::chrono::seconds(10), std::chrono::seconds(10))
                    && c.socket.Connect(LoopbackAddress(serverPort)) && c.socket.SendAll(*opening);
            }
            for (SignIn& c : signIns) {
                if (!c.bGoing)
                    continue;
                const auto reply = ReadReply(c.socket, giveUp);
                const auto t = Clock::now();
                const auto proof = c.scram.Proof(reply);
                proving += Clock::now() - t;
                c.bGoing = proof && c.socket.SendAll(*proof);
            }
            for (SignIn& c : signIns) {
                const auto ok = c.bGoing ? ReadReply(c.socket, giveUp) : std::nullopt;
                if (!c.scram.Proved(ok) || ok->value != c.port)
                    ++failed;
            }
        }
        signedIn = true;
    });
    ProcessEventsUntil([&] { return signedIn.load(); });
    clients.join();
    const double signInMs = Milliseconds(Clock::now() - start);
    crowd.Expect(EncodeUserList(doc.Users()));
    ProcessEventsUntil([&] { return crowd.Complete() || Clock::now() - start > std::chrono::seconds(120); });
    const double completeMs = Milliseconds(crowd.CompletedAt() - start);
    std::printf("fill by account: %d users in bursts of %d signing in by SCRAM (%d iterations): every OK after "
                "%.0f ms, every client holds the complete list after %.0f ms%s; registry %d, %d failed sign-ins, "
                "%d log lines\n"
                "        beside the LOGIN fill: %.0f ms vs %.0f ms (%.2fx); of it the clients' own proofs, one after "
                "another: %.0f ms (the rest %.0f ms); complete within 10 s: %s\n",
                users, burst, SCRAM_ITERATIONS, signInMs, completeMs,
                crowd.Complete() ? "" : " (NOT COMPLETE within 120 s)", doc.UserCount(), failed.load(), logLines,
                completeMs, loginFillMs, completeMs / loginFillMs, Milliseconds(proving),
                completeMs - Milliseconds(proving),
                crowd.Complete() && completeMs <= 10000 ? "met" : "MISSED");
    std::fflush(stdout);
}

// A registry of n saved clients; a new document opens the saved state and
// pushes: timed until every client holds the list.
void BenchRestart(int n, QAbstractEventDispatcher* wake)
{
    QTemporaryDir dir;
    Crowd crowd(n, wake);
    Bytes expected;
    {
        CQuenrowDoc before(0);
        before.OpenStateStore(dir.path());
        for (std::uint16_t port : crowd.Ports())
            before.AddUser(UserEntry{u"", u"", u"127.0.0.1", port});
        expected = EncodeUserList(before.Users());
    }
    crowd.Expect(expected);
    const auto start = Clock::now();
    CQuenrowDoc after(0);
    after.OnNewDocument();
    after.OpenStateStore(dir.path());
    ProcessEventsUntil([&] { return crowd.Complete() || Clock::now() - start > std::chrono::seconds(60); });
    std::printf("restart: %d saved clients, every one holds the list %.1f ms after the document started%s\n", n,
                Milliseconds(crowd.CompletedAt() - start), crowd.Complete() ? "" : " (NOT COMPLETE within 60 s)");
    std::fflush(stdout);
}

// A client as the protocol has it: LOGIN, take the pushed list, LOGOUT. It
// listens before it logs in so that the push of its own LOGIN finds it.
bool LoginLogoutCycle(std::uint16_t serverPort)
{
    Socket login = Socket::CreateTcp();
    login.SetReuseAddress();
    if (!login.Bind(LoopbackAddress(0)))
        return false;
    const std::uint16_t port = *login.LocalPort();
    Socket listener = Socket::CreateTcp();
    listener.SetReuseAddress();
    if (!listener.Bind(LoopbackAddress(port)) || !listener.Listen())
        return false;
    std::uint8_t reply[4];
    if (!login.Connect(LoopbackAddress(serverPort)) || !login.SendAll(EncodeLogin(u"127.0.0.1"))
        || login.RecvAll(reply, sizeof reply) != RecvStatus::Complete || GetInt32(reply) != port)
        return false;
    login.Close();

    Socket pushed = listener.Accept();
    std::uint8_t list[USER_LIST_HEADER_BYTES + ENTRY_BLOCK_BYTES + 1];
    std::size_t got = 0;
    pushed.RecvAll(list, sizeof list, &got);
    if (got != sizeof list - 1)
        return false;

    // Waits until the server has handled the LOGOUT: it closes after reading it.
    Socket logout = Socket::CreateTcp();
    if (!logout.Connect(LoopbackAddress(serverPort)) || !logout.SendAll(EncodeLogout(u"127.0.0.1", port)))
        return false;
    ::shutdown(logout.Fd(), SHUT_WR);
    std::uint8_t none;
    return logout.RecvAll(&none, 1) == RecvStatus::Closed;
}

void BenchMemory(CQuenrowDoc& doc, int cycles)
{
    const std::uint16_t serverPort = doc.ListenPort();
    auto run = [&](int n) {
        std::atomic<bool> done{false};
        std::atomic<int> failed{0};
        std::thread client([&] {
            for (int i = 0; i < n; ++i)
                if (!LoginLogoutCycle(serverPort))
                    ++failed;
            done = true;
        });
        ProcessEventsUntil([&] { return done.load(); });
        client.join();
        return failed.load();
    };
    run(200); // warm-up: allocator pools, Qt's lazily made objects
    const long before = ResidentKiB();
    const auto start = Clock::now();
    const int failed = run(cycles);
    const double seconds = Milliseconds(Clock::now() - start) / 1000;
    const long after = ResidentKiB();
    std::printf("memory: RSS %ld KiB before, %ld KiB after %d LOGIN/LOGOUT cycles (%+.1f %%), "
                "%.1f s, %d failed cycles, registry %d\n",
                before, after, cycles, 100.0 * static_cast<double>(after - before) / static_cast<double>(before),
                seconds, failed, doc.UserCount());
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    RaiseDescriptorLimit();
    QApplication app(argc, argv);
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 11;
    const int cycles = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;

    auto presenter = std::make_shared<CountingPresenter>();
    SetMessagePresenter(presenter);
    QStringList log;
    CQuenrowDoc doc(0);
    QObject::connect(&doc, &CQuenrowDoc::Logged, [&](const QString& line) { log << line; });
    if (!doc.OnNewDocument())
        return 1;
    QAbstractEventDispatcher* wake = QAbstractEventDispatcher::instance();
    QTimer tick;
    tick.start(5);

    for (int n : {250, 500, 1000, 2000})
        BenchPush(doc, n, repetitions, wake);
    const double loginFillMs = BenchFill(doc, 1000, 50, wake);
    BenchAccountFill(1000, 50, loginFillMs, wake);
    BenchRestart(1000, wake);
    BenchMemory(doc, cycles);
    std::printf("error boxes: %d, log lines: %lld\n", presenter->m_nBoxes.load(), static_cast<long long>(log.size()));
    for (const QString& line : log.mid(0, 10))
        std::printf("  %s\n", line.toUtf8().constData());
    return 0;
}
