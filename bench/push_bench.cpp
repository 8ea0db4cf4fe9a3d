// The user-list push through the real document against N listening clients:
//
//  1. the push of a request next to a plain loopback program that connects
//     and sends the same bytes in one send per client, N = 250 ... 2,000;
//  2. how long a LOGIN waits for its reply while such a push runs, next to
//     the floor this machine sets: a bare thread that only answers LOGIN and
//     LOGOUT, probed the same way while the plain program sends;
//  3. a lobby of 1,000 users arriving in bursts of 50, until every client
//     holds the complete list;
//  4. a restarted document: until every saved client holds the list again;
//  5. the server's memory across LOGIN/LOGOUT cycles.
//
//   push_bench [repetitions] [cycles]

#include "lobby_protocol.h"
#include "message_box.h"
#include "quenrow_doc.h"
#include "socket.h"
#include "state_store.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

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

// N listening clients served by one thread. Each takes every list pushed to
// it; the crowd is complete once every listener's last list is the one
// expected (compared byte for byte as it arrives: a cheap check, so that the
// crowd's own work does not hide the sender's), and notes when that happened.
class Crowd {
public:
    explicit Crowd(int n, QAbstractEventDispatcher* wake) : m_wake(wake)
    {
        for (int i = 0; i < n; ++i) {
            Socket s = Socket::CreateTcp();
            if (!s.SetSharedPort() || !s.Bind(LoopbackAddress(0)) || !s.Listen() || !s.SetNonBlocking()) {
                std::perror("listener");
                std::exit(1);
            }
            m_ports.push_back(*s.LocalPort());
            m_listeners.push_back(std::move(s));
        }
        m_thread = std::thread([this] { Serve(); });
    }

    ~Crowd()
    {
        m_bStop = true;
        m_thread.join();
    }

    const std::vector<std::uint16_t>& Ports() const { return m_ports; }

    // From now on, complete once every listener has received this list.
    void Expect(const Bytes& list)
    {
        std::lock_guard lock(m_mutex);
        m_pExpected = std::make_shared<const Bytes>(list);
        ++m_nGeneration;
        m_bComplete = false;
        m_bBusy = false;
    }
    bool Complete() const
    {
        std::lock_guard lock(m_mutex);
        return m_bComplete;
    }
    Clock::time_point CompletedAt() const
    {
        std::lock_guard lock(m_mutex);
        return m_completedAt;
    }
    // Pushes that ended before their list was whole.
    int Broken() const { return m_nBroken; }
    // Some connection has been accepted since the last Expect().
    bool Busy() const { return m_bBusy; }
    // Nothing left to read from earlier pushes: no connection open and none
    // accepted or read for a while (pending ones show up within that time).
    bool Drained() const
    {
        return m_nOpen == 0 && Clock::now() - Clock::time_point(Clock::duration(m_lastActivity.load())) > QUIET;
    }

private:
    struct Connection {
        Socket socket;
        std::size_t listener;
        std::size_t received = 0;
        // The list expected when its first bytes came, and whether they all match it.
        std::shared_ptr<const Bytes> expected{};
        bool bSame = true;
        std::uint8_t header[USER_LIST_HEADER_BYTES] = {};
    };

    void Serve()
    {
        // The crowd stands for other machines: its reading must not take the
        // server's cores from the server's own threads.
        const sched_param idle{};
        pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
        const int ep = ::epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < m_listeners.size(); ++i) {
            epoll_event ev{EPOLLIN, {.u64 = i}};
            ::epoll_ctl(ep, EPOLL_CTL_ADD, m_listeners[i].Fd(), &ev);
        }
        std::unordered_map<int, Connection> open;
        std::vector<std::uint8_t> chunk(256 * 1024);
        std::vector<std::uint64_t> matchedIn(m_listeners.size(), 0);
        std::uint64_t generation = 0;
        std::size_t matching = 0;
        epoll_event events[128];
        while (!m_bStop) {
            const int n = ::epoll_wait(ep, events, 128, 20);
            for (int e = 0; e < n; ++e) {
                const std::uint64_t tag = events[e].data.u64;
                if (tag < m_listeners.size()) {
                    for (Socket s; (s = m_listeners[tag].Accept()).Valid();) {
                        s.SetNonBlocking();
                        const int fd = s.Fd();
                        epoll_event ev{EPOLLIN, {.u64 = m_listeners.size() + static_cast<std::uint64_t>(fd)}};
                        ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
                        open[fd] = Connection{std::move(s), tag};
                        m_bBusy = true;
                    }
                    continue;
                }
                const int fd = static_cast<int>(tag - m_listeners.size());
                Connection& c = open[fd];
                if (!ReadSome(c, chunk))
                    continue;
                std::uint64_t gen;
                {
                    std::lock_guard lock(m_mutex);
                    gen = m_nGeneration;
                }
                if (gen != generation) {
                    generation = gen;
                    matching = 0;
                }
                if (c.bSame && c.expected && c.received == c.expected->size()) {
                    if (matchedIn[c.listener] != generation) {
                        matchedIn[c.listener] = generation;
                        if (++matching == m_listeners.size()) {
                            std::lock_guard lock(m_mutex);
                            if (m_nGeneration == generation) {
                                m_bComplete = true;
                                m_completedAt = Clock::now();
                            }
                            m_wake->wakeUp();
                        }
                    }
                }
                ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                open.erase(fd);
            }
            if (n > 0)
                NoteActivity(open.size());
        }
        ::close(ep);
    }

    // True once the connection ended: a whole list, or counted broken.
    bool ReadSome(Connection& c, std::vector<std::uint8_t>& chunk)
    {
        for (;;) {
            const long got = c.socket.RecvSome(chunk.data(), chunk.size());
            if (got > 0) {
                const auto g = static_cast<std::size_t>(got);
                for (std::size_t i = 0; i < g && c.received + i < USER_LIST_HEADER_BYTES; ++i)
                    c.header[c.received + i] = chunk[i];
                if (!c.expected) {
                    std::lock_guard lock(m_mutex);
                    c.expected = m_pExpected;
                }
                c.bSame = c.bSame && c.expected && c.received + g <= c.expected->size()
                    && std::memcmp(c.expected->data() + c.received, chunk.data(), g) == 0;
                c.received += g;
                continue;
            }
            if (got < 0 && (LastSocketError() == EAGAIN || LastSocketError() == EWOULDBLOCK))
                return false;
            const bool whole = c.received >= USER_LIST_HEADER_BYTES
                && c.received == USER_LIST_HEADER_BYTES
                        + static_cast<std::size_t>(GetInt32(c.header + 4)) * ENTRY_BLOCK_BYTES;
            if (!whole)
                ++m_nBroken;
            return true;
        }
    }

    static constexpr auto QUIET = std::chrono::milliseconds(50);

    void NoteActivity(std::size_t open)
    {
        m_nOpen = open;
        m_lastActivity = Clock::now().time_since_epoch().count();
    }

    QAbstractEventDispatcher* m_wake;
    std::atomic<std::size_t> m_nOpen{0};
    std::atomic<Clock::rep> m_lastActivity{0};
    std::vector<Socket> m_listeners;
    std::vector<std::uint16_t> m_ports;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bBusy{false};
    std::atomic<int> m_nBroken{0};
    mutable std::mutex m_mutex;
    std::shared_ptr<const Bytes> m_pExpected;
    std::uint64_t m_nGeneration = 0;
    bool m_bComplete = false;
    Clock::time_point m_completedAt;
};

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

// The least a LOGIN can wait here while a list goes out: one thread that does
// nothing but answer the lobby port (LOGIN with the caller's port, LOGOUT by
// closing), so that what the machine's scheduler adds shows apart from the server.
class BareLobby {
public:
    BareLobby()
    {
        m_listener = Socket::CreateTcp();
        if (!m_listener.Bind(LoopbackAddress(0)) || !m_listener.Listen()) {
            std::perror("bare lobby");
            std::exit(1);
        }
        m_thread = std::thread([this] { Serve(); });
    }
    ~BareLobby()
    {
        m_bStop = true;
        m_listener.Shutdown();
        m_thread.join();
    }
    std::uint16_t Port() const { return *m_listener.LocalPort(); }

private:
    void Serve()
    {
        while (!m_bStop) {
            Socket c = m_listener.Accept();
            if (!c.Valid())
                continue;
            std::uint8_t request[LOGOUT_BYTES];
            std::size_t got = 0;
            if (c.RecvAll(request, CODE_BYTES, &got) != RecvStatus::Complete)
                continue;
            const std::size_t size = LobbyRequestSize({request, got}).value_or(CODE_BYTES);
            if (size > sizeof request || c.RecvAll(request + got, size - got) != RecvStatus::Complete)
                continue;
            if (size == LOGIN_BYTES) {
                Bytes reply;
                AppendInt32(reply, c.PeerPort().value_or(0));
                c.SendAll(reply);
            }
        }
    }

    Socket m_listener;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
};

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
// one's replies are in; timed until every client holds the complete list.
void BenchFill(CQuenrowDoc& doc, int users, int burst, QAbstractEventDispatcher* wake)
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
    while (doc.UserCount() > 0)
        doc.RemoveUserAt(0);
    doc.PushUserList();
    ProcessEventsUntil([&] { return doc.PushIdle(); });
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
    BenchFill(doc, 1000, 50, wake);
    BenchRestart(1000, wake);
    BenchMemory(doc, cycles);
    std::printf("error boxes: %d, log lines: %lld\n", presenter->m_nBoxes.load(), static_cast<long long>(log.size()));
    for (const QString& line : log.mid(0, 10))
        std::printf("  %s\n", line.toUtf8().constData());
    return 0;
}
