/*
 * Looks up this machine's host name, resolves it to IPv4 and returns the first result as text, or
 * an empty string when any step fails.
 */
#include "own_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

std::string OwnAddressText()
{
    char host[100] = {};
    // The spare zeroed byte keeps the name terminated even if it is cut short.
    if (gethostname(host, sizeof host - 1) != 0)
        return {};
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || !found)
        return {};
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    // Converted before the list is freed, because address points into it.
    const bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    freeaddrinfo(found);
    return ok ? std::string(text) : std::string();
}
