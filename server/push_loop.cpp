#include "push_loop.h"

#include <algorithm>
#include <cerrno>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using Clock = PushLoop::Clock;

// Enough to keep loopback busy while a few stalled destinations wait out
// their limits; few enough to leave descriptors for the lobby port.
constexpr std::size_t MAX_IN_FLIGHT = 16;
// A large list goes out in pieces: a send of a whole list to a reader on
// this machine can keep a core in the kernel for milliseconds, and pieces
// let the destinations' reading overlap the sending (push_bench: N = 2,000
// in 0.82-0.83 x the one-send reference instead of 0.95-1.01).
constexpr std::size_t SEND_PIECE = 64 * 1024;
// Out of descriptors: rows wait this long before socket() is tried again.
constexpr auto NO_DESCRIPTOR_PAUSE = std::chrono::milliseconds(100);

// The eventfd's tag in epoll; connections are tagged with their descriptor.
constexpr std::uint64_t WAKE_TAG = ~std::uint64_t{0};

int MillisecondsUntil(Clock::time_point when, Clock::time_point now)
{
    if (when <= now)
        return 0;
    // Rounded up: a wake-up just before the deadline would only spin.
    return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(when - now).count());
}

} // namespace

bool PushLoop::Open()
{
    m_epoll = Socket(::epoll_create1(EPOLL_CLOEXEC));
    if (!m_epoll.Valid())
        return false;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.u64 = WAKE_TAG;
    return ::epoll_ctl(m_epoll.Fd(), EPOLL_CTL_ADD, m_wakeFd, &ev) == 0;
}

void PushLoop::Run(std::stop_token stop)
{
    const std::stop_callback wake(stop, [this] { m_owner.Wake(); });
    epoll_event events[64];
    while (!stop.stop_requested()) {
        TakeShared();
        StartFlights(Clock::now());
        Publish();
        const int n = ::epoll_wait(m_epoll.Fd(), events, 64, WaitMilliseconds(Clock::now()));
        const auto now = Clock::now();
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == WAKE_TAG) {
                std::uint64_t count;
                (void)!::read(m_wakeFd, &count, sizeof count);
                continue;
            }
            const auto it = m_flights.find(static_cast<int>(events[i].data.u64));
            if (it != m_flights.end())
                Advance(it->second, now);
        }
        ExpireFlights(now);
        std::erase_if(m_flights, [](const auto& entry) { return !entry.second.socket.Valid(); });
    }
}

void PushLoop::TakeShared()
{
    std::shared_ptr<const RegistrySnapshot> newer;
    {
        std::lock_guard lock(m_owner.m_mutex);
        CListPusher::Shared& shared = m_owner.m_shared;
        if (shared.nPushes != m_nSeenPushes) {
            m_nSeenPushes = shared.nPushes;
            m_limits = shared.limits;
            newer = shared.latest;
        }
    }
    if (newer)
        Adopt(std::move(newer));
}

void PushLoop::Publish()
{
    // Outcomes first: whoever sees the push idle finds them already posted.
    if (!m_outcomes.empty())
        m_owner.Report(std::exchange(m_outcomes, {}));
    std::lock_guard lock(m_owner.m_mutex);
    m_owner.m_shared.bIdle = m_owner.m_shared.nPushes == m_nSeenPushes && m_nActive == 0 && m_queue.empty();
}

void PushLoop::Adopt(std::shared_ptr<const RegistrySnapshot> snapshot)
{
    std::unordered_map<std::uint64_t, Destination> next;
    next.reserve(snapshot->keys.size() + snapshot->farewellKeys.size());
    const auto adopt = [&](std::uint64_t key, const UserEntry& e) {
        const auto old = m_destinations.find(key);
        Destination d;
        if (old != m_destinations.end()) {
            d = std::move(old->second);
        } else {
            d.address = MakeAddress(e.ip, e.port);
            d.ip = e.ip;
            d.port = e.port;
        }
        d.bDue = true;
        if (!d.bQueued && !d.bInFlight) {
            m_queue.push_back(key);
            d.bQueued = true;
        }
        next.emplace(key, std::move(d));
    };
    for (std::size_t i = 0; i < snapshot->keys.size(); ++i)
        adopt(snapshot->keys[i], snapshot->users[i]);
    for (std::size_t i = 0; i < snapshot->farewellKeys.size(); ++i)
        adopt(snapshot->farewellKeys[i], snapshot->farewellUsers[i]);
    m_destinations = std::move(next);
    // A row gone from the registry gets nothing more; a list already being
    // written to it is finished, so that no list is cut in half.
    for (auto& [fd, f] : m_flights)
        if (f.socket.Valid() && !f.bSending && !m_destinations.contains(f.key))
            Finish(f, PushOutcome::Result::Delivered, "", 0);
    m_snapshot = std::move(snapshot);
    m_list.reset();
}

void PushLoop::StartFlights(Clock::time_point now)
{
    while (m_nActive < MAX_IN_FLIGHT && !m_queue.empty() && now >= m_pauseUntil) {
        const std::uint64_t key = m_queue.front();
        m_queue.pop_front();
        const auto it = m_destinations.find(key);
        if (it == m_destinations.end())
            continue; // removed while it waited
        it->second.bQueued = false;
        Start(key, it->second, now);
    }
}

void PushLoop::Start(std::uint64_t key, Destination& d, Clock::time_point now)
{
    Socket socket = Socket::CreateTcp();
    if (!socket.Valid()) {
        const int error = LastSocketError();
        if (error == EMFILE || error == ENFILE) {
            // Not the destination's fault: it waits at the head of the queue.
            m_queue.push_front(key);
            d.bQueued = true;
            m_pauseUntil = now + NO_DESCRIPTOR_PAUSE;
            Record(key, d, PushOutcome::Result::NoDescriptor, "socket()", error);
        } else {
            d.bDue = false;
            Record(key, d, PushOutcome::Result::Failed, "socket()", error);
        }
        return;
    }
    d.bDue = false;
    d.bInFlight = true;
    socket.SetNonBlocking();
    const int fd = socket.Fd();
    ++m_nActive;
    m_flights.erase(fd); // a finished flight that had the same descriptor
    Flight& f = m_flights[fd];
    f.key = key;
    f.socket = std::move(socket);
    f.deadline = now + m_limits.connect;
    epoll_event ev{};
    ev.events = EPOLLOUT;
    ev.data.u64 = static_cast<std::uint64_t>(fd);
    ::epoll_ctl(m_epoll.Fd(), EPOLL_CTL_ADD, fd, &ev);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&d.address), sizeof d.address) == 0) {
        BeginSending(f, now);
    } else if (errno != EINPROGRESS) {
        const int error = errno;
        Finish(f, error == ECONNREFUSED ? PushOutcome::Result::Refused : PushOutcome::Result::Failed,
               "connect()", error);
    }
}

void PushLoop::Advance(Flight& f, Clock::time_point now)
{
    if (!f.socket.Valid())
        return; // finished earlier in this turn
    if (f.bSending) {
        SendSome(f);
        return;
    }
    int error = 0;
    socklen_t len = sizeof error;
    if (::getsockopt(f.socket.Fd(), SOL_SOCKET, SO_ERROR, &error, &len) != 0)
        error = errno;
    if (error != 0) {
        Finish(f, error == ECONNREFUSED ? PushOutcome::Result::Refused : PushOutcome::Result::Failed,
               "connect()", error);
        return;
    }
    BeginSending(f, now);
}

void PushLoop::BeginSending(Flight& f, Clock::time_point now)
{
    // The registry as it stands now, not as it stood when the row was queued.
    f.bSending = true;
    f.list = CurrentList();
    f.nSent = 0;
    f.deadline = now + m_limits.send;
    SendSome(f);
}

std::shared_ptr<const Bytes> PushLoop::CurrentList()
{
    if (!m_list)
        m_list = std::make_shared<const Bytes>(EncodeUserList(m_snapshot->users));
    return m_list;
}

void PushLoop::SendSome(Flight& f)
{
    const Bytes& list = *f.list;
    while (f.nSent < list.size()) {
        const std::size_t piece = std::min(SEND_PIECE, list.size() - f.nSent);
        const ssize_t n = ::send(f.socket.Fd(), list.data() + f.nSent, piece, MSG_NOSIGNAL);
        if (n > 0) {
            f.nSent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return; // the rest when the destination has read some
        Finish(f, PushOutcome::Result::Failed, "send()", n < 0 ? errno : EPIPE);
        return;
    }
    Finish(f, PushOutcome::Result::Delivered, "", 0);
}

void PushLoop::Finish(Flight& f, PushOutcome::Result result, const char* caption, int error)
{
    const int fd = f.socket.Fd();
    ::epoll_ctl(m_epoll.Fd(), EPOLL_CTL_DEL, fd, nullptr);
    // The kernel still delivers what was sent; the destination reads to the end.
    f.socket.Close();
    f.list.reset();
    --m_nActive;
    const auto it = m_destinations.find(f.key);
    if (it == m_destinations.end())
        return; // logged out meanwhile: nobody to tell
    Destination& d = it->second;
    d.bInFlight = false;
    if (d.bDue && !d.bQueued) {
        m_queue.push_back(f.key);
        d.bQueued = true;
    }
    Record(f.key, d, result, caption, error);
}

void PushLoop::ExpireFlights(Clock::time_point now)
{
    for (auto& [fd, f] : m_flights)
        if (f.socket.Valid() && f.deadline <= now)
            Finish(f, PushOutcome::Result::TimedOut, f.bSending ? "send()" : "connect()", ETIMEDOUT);
}

int PushLoop::WaitMilliseconds(Clock::time_point now) const
{
    std::optional<Clock::time_point> next;
    for (const auto& [fd, f] : m_flights)
        if (f.socket.Valid() && (!next || f.deadline < *next))
            next = f.deadline;
    if (!m_queue.empty() && m_pauseUntil > now && (!next || m_pauseUntil < *next))
        next = m_pauseUntil;
    return next ? MillisecondsUntil(*next, now) : -1;
}

void PushLoop::Record(std::uint64_t key, const Destination& d, PushOutcome::Result result, const char* caption,
                      int error)
{
    m_outcomes.push_back(PushOutcome{key, result, caption, error, d.ip, d.port});
}

