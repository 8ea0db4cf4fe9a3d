#pragma once
// The push thread's side of CListPusher: non-blocking connections on one
// epoll loop, each row's pushes folded, each connection within its limits.
// Everything here belongs to the push thread alone; it meets the window's
// thread only in CListPusher's shared state, its eventfd and its reports.

#include "list_pusher.h"
#include "socket.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <netinet/in.h>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

class PushLoop {
public:
    using Clock = std::chrono::steady_clock;

    PushLoop(CListPusher& owner, int wakeFd) : m_owner(owner), m_wakeFd(wakeFd) {}

    bool Open();
    void Run(std::stop_token stop);

private:
    struct Destination {
        sockaddr_in address{};
        std::u16string ip;
        std::int32_t port = 0;
        bool bDue = false; // a newer registry than the one it last took
        bool bQueued = false;
        bool bInFlight = false;
    };
    struct Flight {
        std::uint64_t key = 0;
        Socket socket;
        bool bSending = false; // connected, the list chosen
        std::shared_ptr<const Bytes> list;
        std::size_t nSent = 0;
        Clock::time_point deadline;
    };

    // Takes a newer registry from the window's thread.
    void TakeShared();
    // Hands the outcomes so far to the window's thread and tells whether anything is left to do.
    void Publish();
    void Adopt(std::shared_ptr<const RegistrySnapshot> snapshot);
    void StartFlights(Clock::time_point now);
    void Start(std::uint64_t key, Destination& d, Clock::time_point now);
    void Advance(Flight& f, Clock::time_point now);
    void BeginSending(Flight& f, Clock::time_point now);
    void SendSome(Flight& f);
    void Finish(Flight& f, PushOutcome::Result result, const char* caption, int error);
    void ExpireFlights(Clock::time_point now);
    int WaitMilliseconds(Clock::time_point now) const;
    void Record(std::uint64_t key, const Destination& d, PushOutcome::Result result, const char* caption,
                int error);
    std::shared_ptr<const Bytes> CurrentList();

    CListPusher& m_owner;
    const int m_wakeFd;
    Socket m_epoll; // a descriptor like any other: closed with the loop

    std::uint64_t m_nSeenPushes = 0;
    PushLimits m_limits;
    std::shared_ptr<const RegistrySnapshot> m_snapshot;
    std::shared_ptr<const Bytes> m_list; // m_snapshot encoded, once a connection needs it
    std::unordered_map<std::uint64_t, Destination> m_destinations;
    std::deque<std::uint64_t> m_queue;
    // By descriptor; a finished flight (its socket closed) stays until the
    // end of the loop's turn, so that no loop over them is disturbed.
    std::unordered_map<int, Flight> m_flights;
    std::size_t m_nActive = 0;
    Clock::time_point m_pauseUntil;
    std::vector<PushOutcome> m_outcomes;
};

