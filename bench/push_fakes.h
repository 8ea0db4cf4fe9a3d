#pragma once
// The stand-ins push_bench measures the server against: the listening
// clients a list is pushed to, and a bare lobby that only answers LOGIN.

#include "lobby_protocol.h"
#include "socket.h"

#include <QAbstractEventDispatcher>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

// A check value of bytes that come in pieces, alike however they are split:
// enough to tell one pushed list from another, not meant to resist anyone.
class Digest {
public:
    void Add(const std::uint8_t* data, std::size_t size);
    std::uint64_t Value() const;

private:
    static std::uint64_t Mix(std::uint64_t h, std::uint64_t word);

    std::uint64_t m_h = 0x243F6A8885A308D3u;
    std::uint64_t m_tail = 0; // bytes not yet a whole word
    unsigned m_nTail = 0;
    std::uint64_t m_size = 0;
};

// N listening clients served by one thread. Each takes every list pushed to
// it; the crowd is complete once every listener's last list is the one
// expected (compared byte for byte as it arrives: a cheap check, so that the
// crowd's own work does not hide the sender's), and notes when that happened.
// Lists that came before anything was expected (a fill, whose last list is
// known only once it has begun to go out) are kept as a digest, and count
// from the moment they ended.
class Crowd {
public:
    Crowd(int n, QAbstractEventDispatcher* wake);

    ~Crowd()
    {
        m_bStop = true;
        m_thread.join();
    }

    const std::vector<std::uint16_t>& Ports() const { return m_ports; }

    // From now on, complete once every listener's last list is this one,
    // counting lists that came before anything was expected.
    void Expect(const Bytes& list)
    {
        Digest digest;
        digest.Add(list.data(), list.size());
        std::lock_guard lock(m_mutex);
        m_pExpected = std::make_shared<const Bytes>(list);
        m_nExpectedDigest = digest.Value();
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
        // None was expected then: its digest instead.
        bool bEarly = false;
        Digest digest{};
        bool bWhole = false; // ended with as many entries as its header said
        std::uint8_t header[USER_LIST_HEADER_BYTES] = {};
    };

    void Serve();

    // True once the connection ended: a whole list, or counted broken.
    bool ReadSome(Connection& c, std::vector<std::uint8_t>& chunk);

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
    std::uint64_t m_nExpectedDigest = 0;
    std::uint64_t m_nGeneration = 0;
    bool m_bComplete = false;
    Clock::time_point m_completedAt;
};

// The least a LOGIN can wait here while a list goes out: one thread that does
// nothing but answer the lobby port (LOGIN with the caller's port, LOGOUT by
// closing), so that what the machine's scheduler adds shows apart from the server.
class BareLobby {
public:
    BareLobby();
    ~BareLobby()
    {
        m_bStop = true;
        m_listener.Shutdown();
        m_thread.join();
    }
    std::uint16_t Port() const { return *m_listener.LocalPort(); }

private:
    void Serve();

    Socket m_listener;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
};
