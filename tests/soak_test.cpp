// Quenrow as a process under a bounded soak: 50 clients of its lobby log in
// and out at random for SOAK_SECONDS (120 unless set). Each client listens
// before it logs in and takes every list pushed to it, so the server never
// waits on one. Afterwards the registry, as pushed to one more client, holds
// exactly the clients then logged in, and the server holds as many descriptors
// as before. Its memory is printed along the way, for the log to show whether
// it stays flat; that is not judged here.

#include "process_support.h"
#include "test_support.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <poll.h>
#include <random>
#include <set>
#include <sstream>
#include <sys/socket.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int CLIENTS = 50;
// Requests are started in bursts, so that they overlap at the server; the
// gap keeps the rate near 50 a second.
constexpr int BURST = 4;
constexpr auto BURST_GAP = std::chrono::milliseconds(80);
constexpr auto ANSWER_WAIT = std::chrono::seconds(15);
constexpr auto SAMPLE_EVERY = std::chrono::seconds(10);
constexpr std::u16string_view OWN_IP = u"127.0.0.1";

int SoakSeconds()
{
    bool ok = false;
    const int seconds = qEnvironmentVariableIntValue("SOAK_SECONDS", &ok);
    return ok && seconds > 0 ? seconds : 120;
}

std::string ProcPath(qint64 pid, const char* name)
{
    return "/proc/" + std::to_string(pid) + "/" + name;
}

// What each open descriptor of the process refers to.
std::vector<std::string> OpenDescriptors(qint64 pid)
{
    std::vector<std::string> targets;
    std::error_code error;
    for (const auto& fd : std::filesystem::directory_iterator(ProcPath(pid, "fd"), error))
        targets.push_back(fd.path().filename().string() + " -> "
                          + std::filesystem::read_symlink(fd, error).string());
    return targets;
}

// Threads of Qt's own pool (the raster engine paints on them), which come and
// go with the window's painting: each holds one eventfd of its own.
int PooledThreads(qint64 pid)
{
    int n = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(ProcPath(pid, "task"), error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        n += name == "Thread (pooled)";
    }
    return n;
}

// The server's descriptors, less one eventfd for each pooled thread.
std::vector<std::string> ServerDescriptors(qint64 pid)
{
    std::vector<std::string> fds = OpenDescriptors(pid);
    for (int n = PooledThreads(pid); n > 0; --n) {
        const auto it = std::find_if(fds.rbegin(), fds.rend(),
                                     [](const std::string& fd) { return fd.ends_with("anon_inode:[eventfd]"); });
        if (it == fds.rend())
            break;
        fds.erase(std::next(it).base());
    }
    return fds;
}

std::string Lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// "VmHWM 41234 kB, VmRSS 40012 kB"
std::string MemoryFigures(qint64 pid)
{
    std::ifstream status(ProcPath(pid, "status"));
    std::string line, figures;
    while (std::getline(status, line)) {
        if (!line.starts_with("VmRSS:") && !line.starts_with("VmHWM:"))
            continue;
        std::istringstream fields(line);
        std::string name, value, unit;
        fields >> name >> value >> unit;
        figures += (figures.empty() ? "" : ", ") + name.substr(0, name.size() - 1) + " " + value + " " + unit;
    }
    return figures;
}

// Takes what has arrived; true once the peer has ended the connection.
bool ReadToEnd(Socket& s, Bytes& into)
{
    std::uint8_t chunk[65536];
    for (;;) {
        const long n = s.RecvSome(chunk, sizeof chunk);
        if (n > 0) {
            into.insert(into.end(), chunk, chunk + n);
            continue;
        }
        return n == 0 || (LastSocketError() != EAGAIN && LastSocketError() != EWOULDBLOCK);
    }
}

// What is wrong with a list pushed to the client on ownPort; empty if nothing.
std::string JudgeList(const Bytes& bytes, std::int32_t ownPort)
{
    const auto message = DecodeListenerMessage(bytes);
    if (!message || message->code != LOBBY_USER_LIST
        || ListenerMessageSize(bytes) != static_cast<std::int64_t>(bytes.size()))
        return "a push of " + std::to_string(bytes.size()) + " bytes that is not one whole USER_LIST";
    std::set<std::int32_t> ports;
    for (const UserEntry& u : message->users) {
        if (u.ip != OWN_IP || !u.id.empty() || !u.nickname.empty())
            return "a list with an entry that no client registered";
        if (!ports.insert(u.port).second)
            return "a list holding port " + std::to_string(u.port) + " twice";
    }
    if (!ports.contains(ownPort))
        return "a list without its own receiver";
    return {};
}

struct Pushed {
    Socket socket;
    std::int32_t to; // the receiver's port then: a client may log in anew before it is read
    Bytes bytes;
};

// A client of the lobby as the soak plays it: its listener, its request under
// way (LOGIN until the reply, LOGOUT until the server closes it) and the lists
// being read.
struct SoakClient {
    enum class State { Out, LoggingIn, In, LoggingOut };

    int number = 0;
    State state = State::Out;
    Socket listener;
    std::int32_t port = 0;
    Socket request;
    Bytes answer;
    Clock::time_point sent;
    std::vector<Pushed> pushes;
};

class Soak {
public:
    explicit Soak(qint64 serverPid) : m_serverPid(serverPid), m_clients(CLIENTS)
    {
        for (int i = 0; i < CLIENTS; ++i)
            m_clients[static_cast<std::size_t>(i)].number = i;
    }

    // Runs until the time is up and every request has been answered, or until
    // the first fault; returns that fault, empty if none.
    std::string Run(std::chrono::seconds duration);
    std::multiset<std::int32_t> RegisteredPorts() const;
    void PrintFigures(const char* when) const;

private:
    struct Watch {
        SoakClient* client;
        enum { Listener, Request, Push } what;
        std::size_t push;
    };

    // A burst once it is due: LOGIN or LOGOUT from clients chosen at random.
    void StartRequests();
    // One poll() over every socket of every client (until the next burst at
    // the latest), and what came of it.
    bool PollOnce();
    void StartRequest(SoakClient& c);
    void AcceptPushes(SoakClient& c);
    void OnAnswer(SoakClient& c);
    void OnPush(SoakClient& c, Pushed& p);
    void Fail(const SoakClient& c, const std::string& why);
    int InFlight() const;

    const qint64 m_serverPid;
    std::vector<SoakClient> m_clients;
    std::mt19937 m_random{std::random_device{}()};
    std::string m_fault;
    Clock::time_point m_start = Clock::now();
    Clock::time_point m_nextBurst;
    long m_logins = 0, m_logouts = 0, m_lists = 0;
};

std::string Soak::Run(std::chrono::seconds duration)
{
    m_start = Clock::now();
    const auto end = m_start + duration;
    auto nextSample = m_start + SAMPLE_EVERY;
    while (m_fault.empty() && (Clock::now() < end || InFlight() > 0)) {
        if (Clock::now() >= nextSample) {
            PrintFigures("");
            nextSample += SAMPLE_EVERY;
        }
        if (Clock::now() < end)
            StartRequests();
        if (!PollOnce())
            return "poll(): " + SocketErrorText(errno);
    }
    return m_fault;
}

void Soak::StartRequests()
{
    if (Clock::now() < m_nextBurst)
        return;
    m_nextBurst = Clock::now() + BURST_GAP;
    std::uniform_int_distribution<std::size_t> anyClient(0, m_clients.size() - 1);
    for (int tries = 0; InFlight() < BURST && tries < CLIENTS; ++tries) {
        SoakClient& c = m_clients[anyClient(m_random)];
        if (c.state == SoakClient::State::Out || c.state == SoakClient::State::In)
            StartRequest(c);
    }
}

bool Soak::PollOnce()
{
    const auto now = Clock::now();
    std::vector<pollfd> fds;
    std::vector<Watch> watches;
    auto watch = [&](const Socket& s, Watch w) {
        fds.push_back({s.Fd(), POLLIN, 0});
        watches.push_back(w);
    };
    for (SoakClient& c : m_clients) {
        if (c.request.Valid() && now - c.sent > ANSWER_WAIT)
            Fail(c, "no answer to its request within " + std::to_string(ANSWER_WAIT.count()) + " s");
        if (c.listener.Valid())
            watch(c.listener, {&c, Watch::Listener, 0});
        if (c.request.Valid())
            watch(c.request, {&c, Watch::Request, 0});
        for (std::size_t i = 0; i < c.pushes.size(); ++i)
            watch(c.pushes[i].socket, {&c, Watch::Push, i});
    }
    const auto untilBurst = std::chrono::duration_cast<std::chrono::milliseconds>(m_nextBurst - now).count();
    const int timeoutMs = static_cast<int>(std::clamp<long>(untilBurst, 0, 1000));
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
        return false;
    for (std::size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0)
            continue;
        SoakClient& c = *watches[i].client;
        if (watches[i].what == Watch::Listener)
            AcceptPushes(c);
        else if (watches[i].what == Watch::Request)
            OnAnswer(c);
        else
            OnPush(c, c.pushes[watches[i].push]);
    }
    for (SoakClient& c : m_clients)
        std::erase_if(c.pushes, [](const Pushed& p) { return !p.socket.Valid(); });
    return true;
}

void Soak::StartRequest(SoakClient& c)
{
    auto failed = [&](const char* what) { Fail(c, what + (": " + SocketErrorText(LastSocketError()))); };
    c.request = Socket::CreateTcp();
    c.answer.clear();
    c.sent = Clock::now();
    if (c.state == SoakClient::State::In) {
        // LOGOUT on a connection of its own; the listener stays until the
        // server has closed it, as a push may still be on its way.
        if (!c.request.Connect(LoopbackAddress(LOBBY_PORT), ANSWER_WAIT)
            || !c.request.SendAll(EncodeLogout(OWN_IP, c.port)) || !c.request.SetNonBlocking())
            return failed("LOGOUT");
        c.state = SoakClient::State::LoggingOut;
        return;
    }
    // Listens first, then sends LOGIN from the listener's own port: the list
    // that follows the LOGIN finds it listening.
    c.listener = Socket::CreateTcp();
    if (!c.listener.SetSharedPort() || !c.listener.Bind(LoopbackAddress(0)) || !c.listener.Listen()
        || !c.listener.SetNonBlocking())
        return failed("listener");
    c.port = *c.listener.LocalPort();
    if (!c.request.SetSharedPort() || !c.request.Bind(LoopbackAddress(static_cast<std::uint16_t>(c.port)))
        || !c.request.Connect(LoopbackAddress(LOBBY_PORT), ANSWER_WAIT)
        || !c.request.SendAll(EncodeLogin(OWN_IP)) || !c.request.SetNonBlocking())
        return failed("LOGIN");
    c.state = SoakClient::State::LoggingIn;
}

void Soak::AcceptPushes(SoakClient& c)
{
    for (Socket s; (s = c.listener.Accept()).Valid();) {
        s.SetNonBlocking();
        c.pushes.push_back({std::move(s), c.port, {}});
    }
}

void Soak::OnAnswer(SoakClient& c)
{
    if (!ReadToEnd(c.request, c.answer))
        return;
    c.request.Close();
    if (c.state == SoakClient::State::LoggingIn) {
        if (c.answer != EncodeLoginReply(c.port))
            return Fail(c, "LOGIN answered with " + std::to_string(c.answer.size()) + " bytes, not its port");
        c.state = SoakClient::State::In;
        ++m_logins;
        return;
    }
    if (!c.answer.empty())
        return Fail(c, "LOGOUT answered with " + std::to_string(c.answer.size()) + " bytes");
    // Handled: no push will be started to this port any more, and those
    // already made wait in the queue.
    AcceptPushes(c);
    c.listener.Close();
    c.state = SoakClient::State::Out;
    ++m_logouts;
}

void Soak::OnPush(SoakClient& c, Pushed& p)
{
    if (!ReadToEnd(p.socket, p.bytes))
        return;
    // Read to the server's end, then reset: a closed push would otherwise
    // leave a TIME_WAIT on an ephemeral port of the server, and a soak leaves
    // so many that later binds on this machine fail for a minute.
    const linger abortive{1, 0};
    ::setsockopt(p.socket.Fd(), SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    p.socket.Close();
    ++m_lists;
    if (const std::string why = JudgeList(p.bytes, p.to); !why.empty())
        Fail(c, why);
}

void Soak::Fail(const SoakClient& c, const std::string& why)
{
    if (m_fault.empty())
        m_fault = "client " + std::to_string(c.number) + " (port " + std::to_string(c.port) + "): " + why;
}

int Soak::InFlight() const
{
    return static_cast<int>(std::count_if(m_clients.begin(), m_clients.end(),
                                          [](const SoakClient& c) { return c.request.Valid(); }));
}

std::multiset<std::int32_t> Soak::RegisteredPorts() const
{
    std::multiset<std::int32_t> ports;
    for (const SoakClient& c : m_clients)
        if (c.state == SoakClient::State::In)
            ports.insert(c.port);
    return ports;
}

void Soak::PrintFigures(const char* when) const
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - m_start);
    std::cout << "soak " << when << elapsed.count() << " s: " << MemoryFigures(m_serverPid) << "; "
              << m_logins << " logins, " << m_logouts << " logouts, " << m_lists << " lists read" << std::endl;
}

TEST(Soak, FiftyClientsComingAndGoingLeaveNoGhostAndNoDescriptor)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString boxes = dir.filePath("server-boxes.txt");
    const auto quenrow = StartQuenrow(dir.path(), boxes);
    ASSERT_TRUE(quenrow);
    const qint64 pid = (*quenrow)->processId();

    // Its loop, and its push and saving threads the first time they report
    // back, open a few descriptors of their own: they are counted from one
    // whole visit on (LOGIN, the list, LOGOUT, the save of both changes).
    {
        ObserverClient visitor;
        ASSERT_TRUE(visitor.Login());
        ASSERT_TRUE(visitor.NextList());
        ASSERT_TRUE(visitor.Logout());
        Socket unmatched = ConnectToLoopback(LOBBY_PORT);
        ASSERT_TRUE(unmatched.SendAll(EncodeLogout(OWN_IP, 0)));
        unmatched.SetTimeouts(std::chrono::seconds(10), std::chrono::seconds(10));
        std::uint8_t byte;
        ASSERT_EQ(unmatched.RecvAll(&byte, 1), RecvStatus::Closed);
        WaitUntil([] { return false; }, std::chrono::milliseconds(200));
    }
    const std::vector<std::string> before = ServerDescriptors(pid);
    ASSERT_FALSE(before.empty());
    Soak soak(pid);
    soak.PrintFigures("start, ");
    const std::string fault = soak.Run(std::chrono::seconds(SoakSeconds()));
    soak.PrintFigures("end of requests, ");
    ASSERT_EQ(fault, "");

    // The registry as the server pushes it to a newcomer: the clients logged
    // in, each once, and no one who logged out.
    ObserverClient observer;
    ASSERT_TRUE(observer.Login());
    const auto registry = observer.NextList();
    ASSERT_TRUE(registry);
    std::multiset<std::int32_t> pushed;
    for (const UserEntry& u : *registry) {
        EXPECT_EQ(u.ip, OWN_IP);
        pushed.insert(u.port);
    }
    std::multiset<std::int32_t> expected = soak.RegisteredPorts();
    expected.insert(observer.Port());
    EXPECT_EQ(pushed, expected);

    std::vector<std::string> after;
    WaitUntil([&] { return (after = ServerDescriptors(pid)).size() == before.size(); }, std::chrono::seconds(30));
    std::cout << "soak: server descriptors " << before.size() << " before, " << after.size() << " after"
              << std::endl;
    EXPECT_EQ(after.size(), before.size()) << "before:\n" << Lines(before) << "after:\n" << Lines(after);
    soak.PrintFigures("end, ");

    EXPECT_FALSE((*quenrow)->waitForFinished(0)) << "the server ended during the soak";
    // Quenrow leaves SIGTERM to the system: ending by that very signal is its
    // normal end (as is code 0, should it ever close itself on SIGTERM).
    const int code = quenrow->Terminate();
    const bool bySigterm = (*quenrow)->exitStatus() == QProcess::CrashExit && (*quenrow)->exitCode() == SIGTERM;
    EXPECT_TRUE(code == 0 || bySigterm) << "exit code " << (*quenrow)->exitCode() << ", status "
                                        << (*quenrow)->exitStatus();
    EXPECT_EQ(FileLines(boxes), QStringList{});
}

} // namespace
