/*
 * Limits how many sign-ups one source may make per minute and per day, leaving loopback unlimited.
 * Allows only answers; Record must follow once the sign-up is made. m_order lists the sources by
 * their newest sign-up, which lets Forget stop at the first one less than a day old.
 */
#include "sign_up_limit.h"

#include "net_address.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr auto MINUTE = std::chrono::minutes(1);
constexpr auto DAY = std::chrono::hours(24);

bool IsLoopbackSource(SignUpLimit::Source source)
{
    return IsLoopback(in_addr{htonl(source)});
}

} // namespace

void SignUpLimit::Forget(Clock::time_point now)
{
    while (!m_order.empty()) {
        const auto it = m_sources.find(m_order.front());
        if (now - it->second.made.back() < DAY)
            break;
        m_order.pop_front();
        m_sources.erase(it);
    }
}

bool SignUpLimit::Allows(Source source, Clock::time_point now)
{
    if (IsLoopbackSource(source))
        return true;
    Forget(now);
    const auto it = m_sources.find(source);
    // When the table is full, new sources are refused until an old one is forgotten, while known
    // sources carry on.
    if (it == m_sources.end())
        return m_sources.size() < MAX_SOURCES;
    std::deque<Clock::time_point>& made = it->second.made;
    // This cannot empty the deque: Forget has just removed sources whose newest sign-up is a day
    // old. Forget itself relies on that when it calls back().
    while (!made.empty() && now - made.front() >= DAY)
        made.pop_front();
    const auto lastMinute = std::count_if(made.begin(), made.end(), [now](auto t) { return now - t < MINUTE; });
    return static_cast<int>(made.size()) < PER_DAY && lastMinute < PER_MINUTE;
}

void SignUpLimit::Record(Source source, Clock::time_point now)
{
    if (IsLoopbackSource(source))
        return;
    Forget(now);
    auto it = m_sources.find(source);
    if (it == m_sources.end()) {
        if (m_sources.size() >= MAX_SOURCES)
            return; // Allows refused it; not reached
        m_order.push_back(source);
        it = m_sources.emplace(source, Entry{{}, std::prev(m_order.end())}).first;
    } else {
        // The newest sign-up is now this source's, so it moves to the back to keep m_order sorted.
        m_order.splice(m_order.end(), m_order, it->second.order);
    }
    it->second.made.push_back(now);
}
