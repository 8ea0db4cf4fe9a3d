#pragma once
// Slows down password guessing without handing the lock to the guesser.
//
// Wrong passwords count per source address and ID (without regard to case):
// five within a minute lock that ID for 30 seconds from that source only, so
// someone guessing elsewhere does not lock out the real user. A source other
// than loopback that fails on SOURCE_IDS_TO_LOCK distinct IDs (unknown ones
// included) within a minute is refused for SOURCE_LOCK_TIME, whatever it
// tries. The caller passes the time, so that tests need not wait.
//
// Memory stays bounded: an entry is forgotten once it counts no longer (a
// minute after its last failure, or when its lock ends), and at most
// MAX_ENTRIES are kept. An entry that still counts is never dropped: when all
// of them do, a source and ID without an entry of their own are refused (as
// locked) until the oldest entry ends, at most a minute; those already
// counted go on as before.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

class CSignInThrottle {
public:
    using Clock = std::chrono::steady_clock;
    // An IPv4 address in host order (127.x.x.x is loopback).
    using Source = std::uint32_t;

    static constexpr int FAILURES_TO_LOCK = 5;
    static constexpr Clock::duration FAILURE_WINDOW = std::chrono::minutes(1);
    static constexpr Clock::duration LOCK_TIME = std::chrono::seconds(30);
    static constexpr int SOURCE_IDS_TO_LOCK = 20;
    static constexpr Clock::duration SOURCE_LOCK_TIME = std::chrono::minutes(5);
    static constexpr std::size_t MAX_ENTRIES = 10000;

    enum class Locking { None, Id, Source };
    // A failed sign-in: a wrong password (knownId) or an ID without an
    // account. Ignored while the source or the ID is locked for it: the
    // server does not try passwords then. Says what the failure locked.
    Locking RecordFailure(Source source, std::u16string_view id, bool knownId, Clock::time_point now);
    // How long a sign-in with this ID from this source is refused, rounded
    // up to whole seconds; nullopt when it is not.
    std::optional<std::chrono::seconds> LockedFor(Source source, std::u16string_view id, Clock::time_point now);
    // The right password: that source's failures on the ID are forgotten.
    void RecordSuccess(Source source, std::u16string_view id);

    // Entries remembered now (tests).
    std::size_t Size() const { return m_pairs.entries.size() + m_sources.entries.size(); }

private:
    // Entries of one kind, forgotten in order: those counting by their last
    // failure, those locked by their lock's end (every lock of a kind is as
    // long, so appending keeps both lists in order).
    template <class Key, class Value>
    struct Table {
        struct Entry {
            Value value{};
            Clock::time_point last{}; // the last failure
            std::optional<Clock::time_point> lockedUntil;
            typename std::list<Key>::iterator order;
        };
        using Map = std::unordered_map<Key, Entry>;
        Map entries;
        std::list<Key> counting;
        std::list<Key> locked;

        Entry* Find(const Key& key);
        Entry& Add(const Key& key, Clock::time_point now);
        void Touch(Entry& e, Clock::time_point now);
        void Lock(Entry& e, Clock::time_point until);
        void Erase(typename Map::iterator it);
        void Forget(Clock::time_point now);
        // When the first entry will count no longer.
        std::optional<Clock::time_point> FirstEnd() const;
    };

    void Forget(Clock::time_point now);
    bool Full() const { return Size() >= MAX_ENTRIES; }
    std::chrono::seconds UntilRoom(Clock::time_point now) const;
    static std::u16string PairKey(Source source, std::u16string_view id);

    // Failure times of one source and ID within the window, oldest first.
    Table<std::u16string, std::vector<Clock::time_point>> m_pairs;
    // The distinct IDs a source failed on, and when each last did.
    Table<Source, std::vector<std::pair<std::u16string, Clock::time_point>>> m_sources;
};
