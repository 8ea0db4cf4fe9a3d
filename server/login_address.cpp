/*
 * Picks the address text to register for a login and builds the status text of listening
 * addresses.
 */
#include "login_address.h"

#include "net_address.h"

#include <QStringList>

std::u16string RegisteredAddress(std::u16string_view loginText, in_addr source)
{
    const auto sent = ParseDottedQuad(loginText);
    if (sent && (IsLoopback(source) || sent->s_addr == source.s_addr))
        return std::u16string(loginText);
    return DottedQuadText(source);
}

QString ListeningText(const std::vector<in_addr>& addresses, std::uint16_t port)
{
    QStringList outside;
    QStringList loopback;
    for (const in_addr& a : addresses) {
        const QString entry = QStringLiteral("%1:%2").arg(QString::fromStdU16String(DottedQuadText(a))).arg(port);
        // With one loopback and one outside address, only the outside one is shown. An empty
        // vector still yields one loopback entry, so the text always names an address.
        QStringList& list = IsUnreachableFromOutside(a) ? loopback : outside;
        if (!list.contains(entry))
            list.append(entry);
    }
    if (outside.isEmpty())
        outside = loopback.isEmpty() ? QStringList{QStringLiteral("127.0.0.1:%1").arg(port)} : loopback;
    return QStringLiteral("수신 대기: ") + outside.join(QStringLiteral(", "));
}
