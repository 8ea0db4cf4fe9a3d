/*
 * Owns the requests and account exchanges in progress, each under a ticket, and releases them by
 * pointer or by age. m_line holds the entries with the oldest ticket first, m_tickets finds a
 * ticket by object address, and m_bySource groups tickets by client address. Insert and Extract
 * keep all three in step, so every removal goes through Extract.
 */
#include "pending_exchanges.h"

#include <iterator>

PendingExchanges::PendingExchanges() = default;
PendingExchanges::~PendingExchanges() = default;

void PendingExchanges::AddRequest(std::unique_ptr<CDataSocket> request, std::optional<in_addr> source)
{
    Insert(m_next++, Entry{source, std::move(request), nullptr});
}

std::unique_ptr<CDataSocket> PendingExchanges::TakeRequest(const CDataSocket* request, Ticket* ticket)
{
    const auto it = m_tickets.find(request);
    if (it == m_tickets.end())
        return nullptr;
    // Passing this ticket to PutAccount lets the account exchange keep the request's place in age.
    if (ticket)
        *ticket = it->second;
    return Extract(it->second).request;
}

void PendingExchanges::PutAccount(Ticket ticket, std::optional<in_addr> source, std::unique_ptr<CAccountExchange> exchange)
{
    Insert(ticket, Entry{source, nullptr, std::move(exchange)});
}

std::unique_ptr<CAccountExchange> PendingExchanges::TakeAccount(const CAccountExchange* exchange)
{
    const auto it = m_tickets.find(exchange);
    if (it == m_tickets.end())
        return nullptr;
    return Extract(it->second).account;
}

bool PendingExchanges::CloseOldest()
{
    if (m_line.empty())
        return false;
    Close(m_line.begin()->first);
    return true;
}

std::size_t PendingExchanges::CloseOlderHalf()
{
    // Rounded up: 5 entries close 3, and a single entry is closed too.
    const std::size_t n = (m_line.size() + 1) / 2;
    for (std::size_t i = 0; i < n; ++i)
        Close(m_line.begin()->first);
    return n;
}

std::size_t PendingExchanges::CountFrom(in_addr source) const
{
    const auto it = m_bySource.find(source.s_addr);
    return it == m_bySource.end() ? 0 : it->second.size();
}

void PendingExchanges::Insert(Ticket ticket, Entry entry)
{
    // The key is read before the entry is moved below. The object itself stays where it is, so its
    // address remains valid.
    const void* key = entry.request ? static_cast<const void*>(entry.request.get()) : entry.account.get();
    m_tickets[key] = ticket;
    if (entry.source)
        m_bySource[entry.source->s_addr].insert(ticket);
    m_line.emplace(ticket, std::move(entry));
}

PendingExchanges::Entry PendingExchanges::Extract(Ticket ticket)
{
    auto node = m_line.extract(ticket);
    Entry& entry = node.mapped();
    m_tickets.erase(entry.request ? static_cast<const void*>(entry.request.get()) : entry.account.get());
    if (entry.source) {
        const auto it = m_bySource.find(entry.source->s_addr);
        it->second.erase(ticket);
        // Empty groups are dropped, so the map does not grow with each address that ever
        // connected.
        if (it->second.empty())
            m_bySource.erase(it);
    }
    return std::move(entry);
}

void PendingExchanges::Close(Ticket ticket)
{
    // Destroyed here, outside any call of its own: the connection closes
    // with no reply, as at its deadline.
    Extract(ticket);
}
