// The user-list push through the real document against K listening clients,
// side by side with a plain loopback program that sends the same bytes once
// per client; then the server's memory across LOGIN/LOGOUT cycles.
//
//   push_bench [repetitions] [cycles]

#include "lobby_protocol.h"
#include "message_box.h"
#include "quenrow_doc.h"
#include "quenrow_view.h"
#include "socket.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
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

// Wakes the GUI thread's event loop until a condition set by another thread holds.
void ProcessEventsUntil(const std::atomic<bool>& done)
{
    while (!done.load())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// K listening clients served by one thread: accepts every connection and
// checks that each brings exactly the expected list.
class Receivers {
public:
    explicit Receivers(int k)
    {
        for (int i = 0; i < k; ++i) {
            Socket s = Socket::CreateTcp();
            s.SetReuseAddress();
            if (!s.Bind(LoopbackAddress(0)) || !s.Listen() || !s.SetNonBlocking()) {
                std::perror("listener");
                std::exit(1);
            }
            m_ports.push_back(*s.LocalPort());
            m_listeners.push_back(std::move(s));
        }
    }

    const std::vector<std::uint16_t>& Ports() const { return m_ports; }

    // Runs until every listener has received one whole list; returns when it was whole.
    void Start(const Bytes& expected, QAbstractEventDispatcher* wake)
    {
        m_done = false;
        m_bad = 0;
        m_thread = std::thread([this, &expected, wake] {
            m_finished = Serve(expected);
            m_done = true;
            wake->wakeUp();
        });
    }

    Clock::time_point Join()
    {
        m_thread.join();
        return m_finished;
    }

    const std::atomic<bool>& Done() const { return m_done; }
    int Bad() const { return m_bad; }

private:
    struct Connection {
        Socket socket;
        std::size_t received = 0;
    };

    Clock::time_point Serve(const Bytes& expected)
    {
        const int ep = epoll_create1(EPOLL_CLOEXEC);
        for (std::size_t i = 0; i < m_listeners.size(); ++i) {
            epoll_event ev{EPOLLIN, {.u64 = i}};
            epoll_ctl(ep, EPOLL_CTL_ADD, m_listeners[i].Fd(), &ev);
        }
        std::unordered_map<int, Connection> open;
        std::vector<std::uint8_t> chunk(256 * 1024);
        std::size_t complete = 0;
        epoll_event events[64];
        while (complete < m_listeners.size()) {
            const int n = epoll_wait(ep, events, 64, 5000);
            if (n <= 0) {
                std::fprintf(stderr, "receivers: stalled with %zu of %zu lists\n", complete, m_listeners.size());
                break;
            }
            for (int e = 0; e < n; ++e) {
                const std::uint64_t tag = events[e].data.u64;
                if (tag < m_listeners.size()) {
                    for (Socket s; (s = m_listeners[tag].Accept()).Valid();) {
                        s.SetNonBlocking();
                        const int fd = s.Fd();
                        epoll_event ev{EPOLLIN, {.u64 = m_listeners.size() + static_cast<std::uint64_t>(fd)}};
                        epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
                        open[fd] = Connection{std::move(s), 0};
                    }
                    continue;
                }
                const int fd = static_cast<int>(tag - m_listeners.size());
                Connection& c = open[fd];
                for (;;) {
                    const long got = c.socket.RecvSome(chunk.data(), chunk.size());
                    if (got > 0) {
                        const auto g = static_cast<std::size_t>(got);
                        if (c.received + g > expected.size()
                            || std::memcmp(chunk.data(), expected.data() + c.received, g) != 0)
                            ++m_bad;
                        c.received += g;
                        continue;
                    }
                    if (got < 0 && (LastSocketError() == EAGAIN || LastSocketError() == EWOULDBLOCK))
                        break;
                    if (c.received == expected.size())
                        ++complete;
                    else
                        ++m_bad;
                    epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
                    open.erase(fd);
                    break;
                }
            }
        }
        const auto finished = Clock::now();
        ::close(ep);
        return finished;
    }

    std::vector<Socket> m_listeners;
    std::vector<std::uint16_t> m_ports;
    std::thread m_thread;
    std::atomic<bool> m_done{false};
    std::atomic<int> m_bad{0};
    Clock::time_point m_finished;
};

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// One request on the lobby port (a code the server only answers with a push).
double TimeServerPush(CQuenrowDoc& doc, Receivers& receivers, const Bytes& expected,
                      QAbstractEventDispatcher* wake)
{
    receivers.Start(expected, wake);
    const auto start = Clock::now();
    Socket request = Socket::CreateTcp();
    Bytes code;
    AppendInt32(code, 7);
    if (!request.Connect(LoopbackAddress(doc.ListenPort())) || !request.SendAll(code))
        std::perror("request");
    request.Close();
    ProcessEventsUntil(receivers.Done());
    return Milliseconds(receivers.Join() - start);
}

// The push alone, called directly: the request's own share left out.
double TimeDirectPush(CQuenrowDoc& doc, Receivers& receivers, const Bytes& expected,
                      QAbstractEventDispatcher* wake)
{
    receivers.Start(expected, wake);
    const auto start = Clock::now();
    doc.PushUserList();
    ProcessEventsUntil(receivers.Done());
    return Milliseconds(receivers.Join() - start);
}

// The plain program: connect, one send of the whole list, close, per client.
double TimePlainSends(Receivers& receivers, const Bytes& expected, QAbstractEventDispatcher* wake)
{
    receivers.Start(expected, wake);
    const auto start = Clock::now();
    for (std::uint16_t port : receivers.Ports()) {
        Socket s = Socket::CreateTcp();
        if (!s.Connect(LoopbackAddress(port)) || !s.SendAll(expected))
            std::perror("plain send");
    }
    ProcessEventsUntil(receivers.Done());
    return Milliseconds(receivers.Join() - start);
}

void BenchPush(CQuenrowDoc& doc, int k, int repetitions, QAbstractEventDispatcher* wake)
{
    Receivers receivers(k);
    std::vector<UserEntry> entries;
    for (std::uint16_t port : receivers.Ports()) {
        entries.push_back(UserEntry{u"", u"", u"127.0.0.1", port});
        doc.AddUser(entries.back());
    }
    const Bytes expected = EncodeUserList(entries);
    std::vector<double> server, direct, plain;
    int bad = 0;
    for (int r = 0; r < repetitions; ++r) {
        server.push_back(TimeServerPush(doc, receivers, expected, wake));
        bad += receivers.Bad();
        direct.push_back(TimeDirectPush(doc, receivers, expected, wake));
        bad += receivers.Bad();
        plain.push_back(TimePlainSends(receivers, expected, wake));
        bad += receivers.Bad();
    }
    const double s = Median(server), d = Median(direct), p = Median(plain);
    std::printf("K=%-4d list %7zu B   request->all lists %8.3f ms   plain %8.3f ms   ratio %5.2f"
                "   (push alone %8.3f ms, ratio %5.2f; medians of %d)%s\n",
                k, expected.size(), s, p, s / p, d, d / p, repetitions, bad ? "  BAD DATA" : "");
    std::fflush(stdout);
    while (doc.UserCount() > 0)
        doc.RemoveUserAt(0);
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

void BenchMemory(CQuenrowDoc& doc, int cycles, QAbstractEventDispatcher* wake)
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
            wake->wakeUp();
        });
        ProcessEventsUntil(done);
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
    const int repetitions = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int cycles = argc > 2 ? std::max(1, std::atoi(argv[2])) : 10000;

    auto presenter = std::make_shared<CountingPresenter>();
    SetMessagePresenter(presenter);
    CQuenrowView view;
    CQuenrowDoc doc(&view, 0);
    if (!doc.OnNewDocument())
        return 1;
    QAbstractEventDispatcher* wake = QAbstractEventDispatcher::instance();

    for (int k : {10, 100, 500})
        BenchPush(doc, k, repetitions, wake);
    BenchMemory(doc, cycles, wake);
    std::printf("error boxes: %d\n", presenter->m_nBoxes.load());
    return 0;
}
