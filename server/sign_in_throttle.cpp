#include "sign_in_throttle.h"

#include "account_rules.h"

#include <iterator>

void CSignInThrottle::Erase(std::unordered_map<std::u16string, Entry>::iterator it)
{
    (it->second.lockedUntil ? m_locked : m_counting).erase(it->second.order);
    m_entries.erase(it);
}

void CSignInThrottle::Forget(Clock::time_point now)
{
    // Every entry in front of the first one still in use is done with, so
    // each call only looks at what it removes.
    while (!m_counting.empty()) {
        const auto it = m_entries.find(m_counting.front());
        if (now - it->second.failures.back() < FAILURE_WINDOW)
            break;
        Erase(it);
    }
    while (!m_locked.empty()) {
        const auto it = m_entries.find(m_locked.front());
        if (now < *it->second.lockedUntil)
            break;
        Erase(it);
    }
}

void CSignInThrottle::RecordFailure(std::u16string_view id, Clock::time_point now)
{
    Forget(now);
    std::u16string key = FoldedAccountId(id);
    auto it = m_entries.find(key);
    if (it == m_entries.end()) {
        if (m_entries.size() >= MAX_IDS)
            Erase(m_entries.find(m_counting.empty() ? m_locked.front() : m_counting.front()));
        m_counting.push_back(key);
        it = m_entries.emplace(std::move(key), Entry{{}, std::nullopt, std::prev(m_counting.end())}).first;
    } else if (it->second.lockedUntil) {
        return;
    } else {
        m_counting.splice(m_counting.end(), m_counting, it->second.order);
    }

    Entry& e = it->second;
    std::erase_if(e.failures, [now](Clock::time_point t) { return now - t >= FAILURE_WINDOW; });
    e.failures.push_back(now);
    if (static_cast<int>(e.failures.size()) >= FAILURES_TO_LOCK) {
        // A lock ends LOCK_TIME after it began and every lock is as long,
        // so appending keeps m_locked in order.
        e.failures.clear();
        e.lockedUntil = now + LOCK_TIME;
        m_locked.splice(m_locked.end(), m_counting, e.order);
    }
}

std::optional<std::chrono::seconds> CSignInThrottle::LockedFor(std::u16string_view id, Clock::time_point now)
{
    Forget(now);
    const auto it = m_entries.find(FoldedAccountId(id));
    if (it == m_entries.end() || !it->second.lockedUntil)
        return std::nullopt;
    return std::chrono::ceil<std::chrono::seconds>(*it->second.lockedUntil - now);
}

void CSignInThrottle::RecordSuccess(std::u16string_view id)
{
    const auto it = m_entries.find(FoldedAccountId(id));
    if (it != m_entries.end())
        Erase(it);
}
