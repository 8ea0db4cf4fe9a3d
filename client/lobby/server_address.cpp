/*
 * Turns the server text a user types into an endpoint the client can connect to. ChooseServer runs
 * the two stages in order: ParseServerField checks the text and splits host from port without
 * touching the network, then the resolver passed in maps the host to an IPv4 address. Either stage
 * can fail, and the error string is written only then, so callers must go by the returned
 * optional. The finished endpoint supplies both the socket address and the text shown in messages.
 */
#include "server_address.h"

#include "net_address.h"

#include <algorithm>
#include <arpa/inet.h>
#include <netdb.h>

namespace {

bool AllDigits(const QString& text)
{
    return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool LooksNumeric(const QString& host)
{
    // True for an empty host as well, so ResolveIPv4 gives up on one without a look-up.
    return std::all_of(host.begin(), host.end(), [](QChar c) { return c == u'.' || (c >= u'0' && c <= u'9'); });
}

} // namespace

std::optional<ServerField> ParseServerField(const QString& text, QString* error)
{
    const QString typed = text.trimmed();
    if (typed.isEmpty()) {
        *error = QStringLiteral("서버 주소를 입력하세요.");
        return std::nullopt;
    }
    if (std::any_of(typed.begin(), typed.end(), [](QChar c) { return c.isSpace(); })) {
        *error = QStringLiteral("서버 주소에 공백이 있습니다: \"%1\"").arg(typed);
        return std::nullopt;
    }
    // Two colons or a leading bracket can't be host:port; testing this first means the split below
    // sees one colon at most.
    if (typed.startsWith(u'[') || typed.count(u':') > 1) {
        *error = QStringLiteral("IPv6 주소는 쓸 수 없습니다: \"%1\". 서버와는 IPv4 주소로만 주고받습니다.").arg(typed);
        return std::nullopt;
    }
    ServerField field;
    field.host = typed.section(u':', 0, 0);
    // Reached by text such as ":9000", which isn't empty but names no host.
    if (field.host.isEmpty()) {
        *error = QStringLiteral("서버 주소를 입력하세요.");
        return std::nullopt;
    }
    // Without a colon, field.port keeps the default that ServerField gives it.
    if (typed.contains(u':')) {
        const QString port = typed.section(u':', 1);
        bool ok = false;
        const uint value = port.toUInt(&ok);
        // AllDigits rejects signs and the empty port of "host:"; ok catches numbers too large for
        // uint, and the range check makes the 16-bit cast below lossless.
        if (!AllDigits(port) || !ok || value < 1 || value > 65535) {
            *error = QStringLiteral("포트가 올바르지 않습니다: \"%1\" (1부터 65535까지의 수)").arg(typed);
            return std::nullopt;
        }
        field.port = static_cast<std::uint16_t>(value);
    }
    return field;
}

std::optional<in_addr> ResolveIPv4(const QString& host)
{
    if (const auto quad = ParseDottedQuad(host.toStdU16String()))
        return quad;
    // "10.1" or "167772161" would name an address in the old short forms:
    // a typo, not what anyone means.
    if (LooksNumeric(host))
        return std::nullopt;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // Blocks the calling thread while the name is looked up.
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found)
        return std::nullopt;
    // Copied out before freeaddrinfo releases the list it lives in.
    const in_addr address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    freeaddrinfo(found);
    return address;
}

sockaddr_in ServerEndpoint::SocketAddress() const
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(field.port);
    a.sin_addr = address;
    return a;
}

QString ServerEndpoint::Describe() const
{
    const QString quad = QString::fromStdU16String(DottedQuadText(address));
    if (quad == field.host)
        return QStringLiteral("%1:%2").arg(quad).arg(field.port);
    return QStringLiteral("%1 (%2):%3").arg(field.host, quad).arg(field.port);
}

ServerEndpoint LoopbackServer()
{
    ServerEndpoint server;
    server.field.host = QStringLiteral("127.0.0.1");
    server.address.s_addr = htonl(INADDR_LOOPBACK);
    return server;
}

std::optional<ServerEndpoint> ChooseServer(const QString& text, QString* error, const Resolver& resolve)
{
    const auto field = ParseServerField(text, error);
    if (!field)
        return std::nullopt;
    const auto address = resolve(field->host);
    if (!address) {
        *error = QStringLiteral("서버를 찾을 수 없습니다: \"%1\"").arg(field->host);
        return std::nullopt;
    }
    return ServerEndpoint{*field, *address};
}
