#include "notify_socket.h"

#include "unique_fd.h"

#include <QSocketNotifier>
#include <memory>
#include <sys/epoll.h>
#include <unordered_map>

// One thread's epoll set of watched sockets, and the one notifier that the
// thread's event loop has on it while anything is watched (so that no Qt
// object of it outlives the sockets, at the program's end either).
class SocketWatch {
public:
    static SocketWatch& OfThisThread()
    {
        thread_local SocketWatch watch;
        return watch;
    }

    std::uint64_t Add(NotifySocket* socket)
    {
        if (!m_epoll.Valid())
            m_epoll = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
        const std::uint64_t id = m_next++;
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = id;
        if (!m_epoll.Valid() || ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_ADD, socket->Handle().Fd(), &ev) != 0)
            return 0;
        m_watched.emplace(id, socket);
        if (!m_notifier) {
            m_notifier = std::make_unique<QSocketNotifier>(m_epoll.Get(), QSocketNotifier::Read);
            QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Dispatch(); });
        }
        return id;
    }

    void Remove(std::uint64_t id, int fd)
    {
        ::epoll_ctl(m_epoll.Get(), EPOLL_CTL_DEL, fd, nullptr);
        m_watched.erase(id);
        // Not while it is the one calling: Dispatch lets it go after.
        if (m_watched.empty() && !m_bDispatching)
            m_notifier.reset();
    }

private:
    void Dispatch()
    {
        // A few at a time: the rest make the set readable again for the next turn.
        epoll_event events[64];
        const int n = ::epoll_wait(m_epoll.Get(), events, 64, 0);
        m_bDispatching = true;
        for (int i = 0; i < n; ++i) {
            // An earlier one's handler may have closed or destroyed this one.
            const auto it = m_watched.find(events[i].data.u64);
            if (it != m_watched.end())
                it->second->OnReadable();
        }
        m_bDispatching = false;
        if (m_watched.empty())
            m_notifier.reset();
    }

    UniqueFd m_epoll;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::unordered_map<std::uint64_t, NotifySocket*> m_watched;
    std::uint64_t m_next = 1;
    bool m_bDispatching = false;
};

NotifySocket::~NotifySocket()
{
    StopWatching();
}

bool NotifySocket::Attach(Socket socket)
{
    Close();
    m_socket = std::move(socket);
    if (!m_socket.SetNonBlocking())
        return false;
    m_watchId = SocketWatch::OfThisThread().Add(this);
    return m_watchId != 0;
}

Socket NotifySocket::Detach()
{
    StopWatching();
    return std::move(m_socket);
}

void NotifySocket::Close()
{
    StopWatching();
    m_socket.Close();
}

void NotifySocket::StopWatching()
{
    if (m_watchId != 0)
        SocketWatch::OfThisThread().Remove(std::exchange(m_watchId, 0), m_socket.Fd());
}
