/*
 * Counts failed sign-ins and locks, for a time, either one id from one source or a whole source
 * that failed with many ids. Each table has a map of entries and two key lists, counting and
 * locked, with an entry's key in exactly one of them. Both lists are sorted by when their entries
 * end, so clearing out starts at the front and stops at the first entry still in use. LockedFor
 * tells whether a try may go ahead; RecordFailure and RecordSuccess take its outcome. The times
 * passed in must not run backwards, or that sorting fails.
 */
#include "sign_in_throttle.h"

#include "account_rules.h"
#include "net_address.h"

#include <algorithm>
#include <iterator>

namespace {

bool IsLoopbackSource(CSignInThrottle::Source source)
{
    return IsLoopback(in_addr{htonl(source)});
}

} // namespace

template <class Key, class Value>
auto CSignInThrottle::Table<Key, Value>::Find(const Key& key) -> Entry*
{
    const auto it = entries.find(key);
    return it == entries.end() ? nullptr : &it->second;
}

// The key must not be in the table yet: try_emplace would hand back the old entry and its earlier
// list node would be left behind. RecordFailure therefore calls Find first.
template <class Key, class Value>
auto CSignInThrottle::Table<Key, Value>::Add(const Key& key, Clock::time_point now) -> Entry&
{
    counting.push_back(key);
    Entry& e = entries.try_emplace(key).first->second;
    e.order = std::prev(counting.end());
    e.last = now;
    return e;
}

// Moving the key to the back keeps counting sorted by last. Splicing moves the node itself, so
// e.order stays valid. The entry must not be locked, as its node has to be in counting.
template <class Key, class Value>
void CSignInThrottle::Table<Key, Value>::Touch(Entry& e, Clock::time_point now)
{
    e.last = now;
    counting.splice(counting.end(), counting, e.order);
}

// The counts are dropped because only lockedUntil matters now; when the lock ends, Forget erases
// the entry and counting starts afresh. The locked list stays sorted because each table uses a
// single lock length.
template <class Key, class Value>
void CSignInThrottle::Table<Key, Value>::Lock(Entry& e, Clock::time_point until)
{
    e.value = {};
    e.lockedUntil = until;
    locked.splice(locked.end(), counting, e.order);
}

// The list node goes first, while the entry holding its iterator still exists.
template <class Key, class Value>
void CSignInThrottle::Table<Key, Value>::Erase(typename Map::iterator it)
{
    (it->second.lockedUntil ? locked : counting).erase(it->second.order);
    entries.erase(it);
}

template <class Key, class Value>
void CSignInThrottle::Table<Key, Value>::Forget(Clock::time_point now)
{
    // Every entry in front of the first one still in use is done with, so
    // each call only looks at what it removes.
    while (!counting.empty()) {
        const auto it = entries.find(counting.front());
        if (now - it->second.last < FAILURE_WINDOW)
            break;
        Erase(it);
    }
    while (!locked.empty()) {
        const auto it = entries.find(locked.front());
        if (now < *it->second.lockedUntil)
            break;
        Erase(it);
    }
}

// Looks only at the two fronts, which end first in their lists. No value means the table is empty.
template <class Key, class Value>
std::optional<CSignInThrottle::Clock::time_point> CSignInThrottle::Table<Key, Value>::FirstEnd() const
{
    std::optional<Clock::time_point> end;
    if (!counting.empty())
        end = entries.at(counting.front()).last + FAILURE_WINDOW;
    if (!locked.empty()) {
        const Clock::time_point until = *entries.at(locked.front()).lockedUntil;
        end = end ? std::min(*end, until) : until;
    }
    return end;
}

// The source takes the first two units and the folded id the rest: 0x12345678 gives 0x1234 and
// 0x5678. The fixed length keeps different pairs from sharing a key.
std::u16string CSignInThrottle::PairKey(Source source, std::u16string_view id)
{
    std::u16string key{static_cast<char16_t>(source >> 16), static_cast<char16_t>(source & 0xFFFF)};
    key += FoldedAccountId(id);
    return key;
}

void CSignInThrottle::Forget(Clock::time_point now)
{
    m_pairs.Forget(now);
    m_sources.Forget(now);
}

// Rounds up and gives at least one second, so a caller is never told to wait zero seconds.
std::chrono::seconds CSignInThrottle::UntilRoom(Clock::time_point now) const
{
    const auto a = m_pairs.FirstEnd();
    const auto b = m_sources.FirstEnd();
    const Clock::time_point end = a && b ? std::min(*a, *b) : a ? *a : b.value_or(now);
    return std::max(std::chrono::seconds(1), std::chrono::ceil<std::chrono::seconds>(end - now));
}

// Returns the lock that this very failure set off. While a lock is in force further failures
// return None and do not lengthen it. A failure that locks the source is not counted for the pair.
CSignInThrottle::Locking CSignInThrottle::RecordFailure(Source source, std::u16string_view id, bool knownId,
                                                        Clock::time_point now)
{
    Forget(now);
    const std::u16string key = PairKey(source, id);
    auto* pair = m_pairs.Find(key);
    auto* from = IsLoopbackSource(source) ? nullptr : m_sources.Find(source);
    if ((pair && pair->lockedUntil) || (from && from->lockedUntil))
        return Locking::None;

    // A source is judged by how many different ids failed, whether or not they exist: five
    // failures with one id count once and only renew its time. Loopback sources skip this part,
    // though their pairs can still be locked.
    if (!IsLoopbackSource(source) && (from || !Full())) {
        if (!from)
            from = &m_sources.Add(source, now);
        m_sources.Touch(*from, now);
        auto& ids = from->value;
        std::erase_if(ids, [now](const auto& f) { return now - f.second >= FAILURE_WINDOW; });
        const std::u16string folded = key.substr(2);
        const auto same = std::find_if(ids.begin(), ids.end(), [&](const auto& f) { return f.first == folded; });
        if (same != ids.end())
            same->second = now;
        else
            ids.emplace_back(folded, now);
        if (static_cast<int>(ids.size()) >= SOURCE_IDS_TO_LOCK) {
            m_sources.Lock(*from, now + SOURCE_LOCK_TIME);
            return Locking::Source;
        }
    }

    // Only an account's wrong passwords count towards its lock. Without room
    // the failure goes uncounted, but LockedFor lets no such pair try then.
    if (!knownId || (!pair && Full()))
        return Locking::None;
    if (!pair)
        pair = &m_pairs.Add(key, now);
    m_pairs.Touch(*pair, now);
    auto& failures = pair->value;
    // The entry lives on with its newest failure, so older ones that have left the window must be
    // dropped before counting.
    std::erase_if(failures, [now](Clock::time_point t) { return now - t >= FAILURE_WINDOW; });
    failures.push_back(now);
    if (static_cast<int>(failures.size()) < FAILURES_TO_LOCK)
        return Locking::None;
    m_pairs.Lock(*pair, now + LOCK_TIME);
    return Locking::Id;
}

// Gives the longer wait if both the pair and the source are locked, rounded up so that 200 ms left
// reads as one second. No value means the try may go ahead.
std::optional<std::chrono::seconds> CSignInThrottle::LockedFor(Source source, std::u16string_view id,
                                                               Clock::time_point now)
{
    Forget(now);
    const std::u16string key = PairKey(source, id);
    const auto* pair = m_pairs.Find(key);
    const auto* from = IsLoopbackSource(source) ? nullptr : m_sources.Find(source);
    std::optional<Clock::time_point> until;
    if (pair && pair->lockedUntil)
        until = pair->lockedUntil;
    if (from && from->lockedUntil)
        until = std::max(until.value_or(now), *from->lockedUntil);
    if (until)
        return std::chrono::ceil<std::chrono::seconds>(*until - now);
    // A wrong password here could not be counted: nobody new tries until
    // an entry ends.
    if (!pair && Full())
        return UntilRoom(now);
    return std::nullopt;
}

// Clears the pair only; the ids counted against the source stay, so one good sign-in does not wipe
// out its failures with others.
void CSignInThrottle::RecordSuccess(Source source, std::u16string_view id)
{
    const auto it = m_pairs.entries.find(PairKey(source, id));
    if (it != m_pairs.entries.end())
        m_pairs.Erase(it);
}
