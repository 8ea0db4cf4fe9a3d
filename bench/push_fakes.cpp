#include "push_fakes.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <unordered_map>

Crowd::Crowd(int n, QAbstractEventDispatcher* wake) : m_wake(wake)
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

void Crowd::Serve()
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

bool Crowd::ReadSome(Connection& c, std::vector<std::uint8_t>& chunk)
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

BareLobby::BareLobby()
{
    m_listener = Socket::CreateTcp();
    if (!m_listener.Bind(LoopbackAddress(0)) || !m_listener.Listen()) {
        std::perror("bare lobby");
        std::exit(1);
    }
    m_thread = std::thread([this] { Serve(); });
}

void BareLobby::Serve()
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
