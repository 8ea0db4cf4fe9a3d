/*
 * Plays the receiving side of a push benchmark over loopback sockets. One thread multiplexes the
 * crowd's listeners and their connections with epoll, checks each incoming list as it arrives, and
 * publishes completion under a mutex for the thread that sets expectations. A generation number
 * ties each match to the expectation it was counted for. Lists that began before there was an
 * expectation are reduced to a digest and compared later. The bare lobby is independent of this: a
 * blocking loop that serves one request per connection.
 */
#include "push_fakes.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sched.h>
#include <sys/epoll.h>
#include <unistd.h>
#include <unordered_map>

std::uint64_t Digest::Mix(std::uint64_t h, std::uint64_t word)
{
    h = (h ^ word) * 0x9E3779B97F4A7C15u;
    return h ^ (h >> 29);
}

// Tops up the pending word first, then takes whole words, then keeps the rest. Adding 3 bytes and
// then 7 uses 5 of the 7 to finish a word and leaves 2 pending. Pending bytes are placed lowest
// first, which agrees with the memcpy below on a little-endian host; independence from splitting
// rests on that.
void Digest::Add(const std::uint8_t* data, std::size_t size)
{
    m_size += size;
    for (; size > 0 && m_nTail > 0; ++data, --size) {
        m_tail |= std::uint64_t{*data} << (8 * m_nTail);
        if (++m_nTail == 8) {
            m_h = Mix(m_h, m_tail);
            m_tail = 0;
            m_nTail = 0;
        }
    }
    for (; size >= 8; data += 8, size -= 8) {
        std::uint64_t word;
        std::memcpy(&word, data, 8);
        m_h = Mix(m_h, word);
    }
    for (; size > 0; ++data, --size)
        m_tail |= std::uint64_t{*data} << (8 * m_nTail++);
}

std::uint64_t Digest::Value() const
{
    // The length is mixed in because pending zero bytes leave m_tail unchanged. Nothing is
    // modified, so more bytes may be added afterwards.
    return Mix(Mix(m_h, m_tail), m_size);
}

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
    // Started last: Serve() reads m_listeners without a lock, so the vector must be complete by
    // now.
    m_thread = std::thread([this] { Serve(); });
}

void Crowd::Serve()
{
    // The crowd stands for other machines: its reading must not take the
    // server's cores from the server's own threads.
    const sched_param idle{};
    pthread_setschedparam(pthread_self(), SCHED_IDLE, &idle);
    const int ep = ::epoll_create1(EPOLL_CLOEXEC);
    // Tags below the listener count are listener indexes; a connection's tag is that count plus
    // its descriptor. With 3 listeners, descriptor 10 gets tag 13.
    for (std::size_t i = 0; i < m_listeners.size(); ++i) {
        epoll_event ev{EPOLLIN, {.u64 = i}};
        ::epoll_ctl(ep, EPOLL_CTL_ADD, m_listeners[i].Fd(), &ev);
    }
    std::unordered_map<int, Connection> open;
    std::vector<std::uint8_t> chunk(256 * 1024);
    std::vector<std::uint64_t> matchedIn(m_listeners.size(), 0);
    // Each listener's last whole list of those that came before anything was expected.
    struct Early {
        bool bWhole = false;
        std::uint64_t digest = 0;
        std::size_t size = 0;
        Clock::time_point endedAt;
    };
    std::vector<Early> early(m_listeners.size());
    std::uint64_t generation = 0;
    std::uint64_t expectedDigest = 0;
    std::size_t expectedSize = 0;
    std::size_t matching = 0;
    Clock::time_point lastMatch;
    const auto matched = [&](std::size_t listener, Clock::time_point at) {
        // A listener counts once per generation, however many matching lists it receives.
        if (matchedIn[listener] == generation)
            return;
        matchedIn[listener] = generation;
        // Early lists are replayed in listener order, not time order, hence the maximum.
        lastMatch = std::max(lastMatch, at);
        if (++matching == m_listeners.size()) {
            std::lock_guard lock(m_mutex);
            // Expect() may have moved on since follow() last ran; a completion of the older
            // generation must not be published as the new one's.
            if (m_nGeneration == generation) {
                m_bComplete = true;
                m_completedAt = lastMatch;
            }
            m_wake->wakeUp();
        }
    };
    // A new expectation: what came early may already be it.
    const auto follow = [&] {
        {
            // The lock ends with this block because matched() takes the same non-recursive mutex.
            std::lock_guard lock(m_mutex);
            if (m_nGeneration == generation)
                return;
            generation = m_nGeneration;
            expectedDigest = m_nExpectedDigest;
            expectedSize = m_pExpected ? m_pExpected->size() : 0;
        }
        matching = 0;
        lastMatch = {};
        for (std::size_t i = 0; i < early.size(); ++i)
            if (early[i].bWhole && early[i].size == expectedSize && early[i].digest == expectedDigest)
                matched(i, early[i].endedAt);
    };
    epoll_event events[128];
    while (!m_bStop) {
        // The 20 ms timeout bounds how long a stop request or a new expectation goes unnoticed
        // when there is no traffic.
        const int n = ::epoll_wait(ep, events, 128, 20);
        follow();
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
            const auto now = Clock::now();
            // Expect() may have run during the read, so the generation is refreshed before this
            // result is counted.
            follow();
            if (c.bEarly) {
                const std::uint64_t digest = c.digest.Value();
                // A broken list clears the entry, so an older whole one cannot count as the
                // listener's last.
                early[c.listener] = c.bWhole ? Early{true, digest, c.received, now} : Early{};
                if (c.bWhole && generation != 0 && c.received == expectedSize && digest == expectedDigest)
                    matched(c.listener, now);
            } else {
                early[c.listener] = Early{}; // no longer its last list
                if (c.bSame && c.received == c.expected->size())
                    matched(c.listener, now);
            }
            ::epoll_ctl(ep, EPOLL_CTL_DEL, fd, nullptr);
            // c refers into this map and is invalid from here on.
            open.erase(fd);
        }
        // Timeouts are not activity; otherwise the quiet period in Drained() would keep
        // restarting.
        if (n > 0)
            NoteActivity(open.size());
    }
    ::close(ep);
}

// Reads until the socket would block (false) or the connection ends (true). True covers broken
// lists too; c.bWhole tells them apart.
bool Crowd::ReadSome(Connection& c, std::vector<std::uint8_t>& chunk)
{
    for (;;) {
        const long got = c.socket.RecvSome(chunk.data(), chunk.size());
        if (got > 0) {
            const auto g = static_cast<std::size_t>(got);
            for (std::size_t i = 0; i < g && c.received + i < USER_LIST_HEADER_BYTES; ++i)
                c.header[c.received + i] = chunk[i];
            if (c.received == 0) {
                // The snapshot is taken once, at the first bytes. Sharing ownership keeps that
                // list alive if Expect() replaces it midway, so later comparisons need no lock.
                std::lock_guard lock(m_mutex);
                c.expected = m_pExpected;
                c.bEarly = !c.expected;
            }
            if (c.bEarly)
                c.digest.Add(chunk.data(), g);
            else
                c.bSame = c.bSame && c.received + g <= c.expected->size()
                    && std::memcmp(c.expected->data() + c.received, chunk.data(), g) == 0;
            c.received += g;
            continue;
        }
        if (got < 0 && (LastSocketError() == EAGAIN || LastSocketError() == EWOULDBLOCK))
            return false;
        // Any other error is judged like an orderly end, by length alone. The header's length is
        // tested first so that the entry count at offset 4 is read only once it has arrived. A
        // count of 2 requires the header plus two entry blocks.
        c.bWhole = c.received >= USER_LIST_HEADER_BYTES
            && c.received == USER_LIST_HEADER_BYTES
                    + static_cast<std::size_t>(GetInt32(c.header + 4)) * ENTRY_BLOCK_BYTES;
        if (!c.bWhole)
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

// Accept() blocks here, so the destructor sets m_bStop before shutting the listener down. Each
// connection closes as its Socket leaves scope, which is the whole answer to a LOGOUT.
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
        // The code alone determines how long the request is. An unrecognised one counts as
        // complete, leaving nothing more to read.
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
