#pragma once
// The lobby port's unfinished exchanges in the order they were accepted:
// connections whose request is not whole yet, and account exchanges under
// way. A connection that turns into an account exchange keeps its place, so
// that whatever kind they are, the oldest go first when room must be made.
// Each is counted by its source address, so that one machine's share can be
// bounded.

#include "account_exchange.h"
#include "lobby_sockets.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <optional>
#include <set>
#include <unordered_map>

class PendingExchanges {
public:
    using Ticket = std::uint64_t;

    PendingExchanges();
    ~PendingExchanges();
    PendingExchanges(const PendingExchanges&) = delete;
    PendingExchanges& operator=(const PendingExchanges&) = delete;

    // A newly accepted connection, last in line.
    void AddRequest(std::unique_ptr<CDataSocket> request, std::optional<in_addr> source);
    // Takes the connection out of line; null when it is not there. ticket
    // receives its place, for PutAccount.
    std::unique_ptr<CDataSocket> TakeRequest(const CDataSocket* request, Ticket* ticket = nullptr);
    // The connection goes on as an account exchange, in the place it had.
    void PutAccount(Ticket ticket, std::optional<in_addr> source, std::unique_ptr<CAccountExchange> exchange);
    // Takes the exchange out of line; null when it is not there.
    std::unique_ptr<CAccountExchange> TakeAccount(const CAccountExchange* exchange);

    // Each closes what it names without a reply; false (0) when there was nothing to close.
    bool CloseOldest();
    std::size_t CloseOlderHalf();

    std::size_t Size() const { return m_line.size(); }
    std::size_t CountFrom(in_addr source) const;

private:
    struct Entry {
        std::optional<in_addr> source;
        std::unique_ptr<CDataSocket> request;
        std::unique_ptr<CAccountExchange> account;
    };

    void Insert(Ticket ticket, Entry entry);
    Entry Extract(Ticket ticket);
    void Close(Ticket ticket);

    std::map<Ticket, Entry> m_line;
    std::unordered_map<const void*, Ticket> m_tickets;
    // The tickets of each source address (network order), oldest first.
    std::unordered_map<std::uint32_t, std::set<Ticket>> m_bySource;
    Ticket m_next = 1;
};
