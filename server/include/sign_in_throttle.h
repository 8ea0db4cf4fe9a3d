#pragma once
// Slows down guessing of one account's password: five wrong passwords for an
// ID (without regard to case) within a minute lock it for 30 seconds. The
// caller passes the time, so that tests need not wait.
//
// Memory stays bounded whatever IDs come: an ID is forgotten a minute after
// its last failure, and past MAX_IDS the oldest unlocked ID goes first, so
// that a flood of made-up IDs cannot end a real ID's lock early.

#include <chrono>
#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class CSignInThrottle {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr int FAILURES_TO_LOCK = 5;
    static constexpr Clock::duration FAILURE_WINDOW = std::chrono::minutes(1);
    static constexpr Clock::duration LOCK_TIME = std::chrono::seconds(30);
    static constexpr std::size_t MAX_IDS = 10000;

    // A wrong password. Ignored while the ID is locked: the server does not
    // try passwords then.
    void RecordFailure(std::u16string_view id, Clock::time_point now);
    // How long the ID stays locked, rounded up to whole seconds; nullopt when it is not.
    std::optional<std::chrono::seconds> LockedFor(std::u16string_view id, Clock::time_point now);
    // The right password: the ID's failures are forgotten.
    void RecordSuccess(std::u16string_view id);

    // IDs remembered now (tests).
    std::size_t Size() const { return m_entries.size(); }

private:
    struct Entry {
        std::vector<Clock::time_point> failures; // within the window, oldest first
        std::optional<Clock::time_point> lockedUntil;
        std::list<std::u16string>::iterator order;
    };

    void Forget(Clock::time_point now);
    void Erase(std::unordered_map<std::u16string, Entry>::iterator it);

    std::unordered_map<std::u16string, Entry> m_entries;
    // Keys in the order of their last failure (unlocked), and of their lock's
    // end (locked): the oldest are in front in both.
    std::list<std::u16string> m_counting;
    std::list<std::u16string> m_locked;
};
