#pragma once
// Keeps one machine from making accounts by the thousand: a source address
// other than loopback may sign up PER_MINUTE times a minute and PER_DAY times
// a day. The caller passes the time, so that tests need not wait.
//
// A source is forgotten a day after its last sign-up; at most MAX_SOURCES are
// kept, and while that many made accounts within the day, a new source is
// refused rather than one that still counts being forgotten.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <list>
#include <unordered_map>

class SignUpLimit {
public:
    using Clock = std::chrono::steady_clock;
    // An IPv4 address in host order (127.x.x.x is loopback).
    using Source = std::uint32_t;

    static constexpr int PER_MINUTE = 5;
    static constexpr int PER_DAY = 50;
    static constexpr std::size_t MAX_SOURCES = 10000;

    // Whether a sign-up from the source may go ahead now.
    bool Allows(Source source, Clock::time_point now);
    // A sign-up from the source made an account.
    void Record(Source source, Clock::time_point now);

    std::size_t Size() const { return m_sources.size(); }

private:
    struct Entry {
        std::deque<Clock::time_point> made; // within the day, oldest first
        std::list<Source>::iterator order;
    };

    void Forget(Clock::time_point now);

    std::unordered_map<Source, Entry> m_sources;
    std::list<Source> m_order; // by the last sign-up, oldest first
};
