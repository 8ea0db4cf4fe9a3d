/*
 * Converts standard-library text to QString: an error number through SocketErrorText, an address
 * as ip, colon and decimal port.
 */
#pragma once
// Pieces of the document's log lines.

#include "socket.h"

#include <QString>
#include <cstdint>
#include <string>

inline QString ErrorText(int error)
{
    return QString::fromStdString(SocketErrorText(error));
}

inline QString AddressText(const std::u16string& ip, std::int32_t port)
{
    return QString::fromStdU16String(ip) + u':' + QString::number(port);
}
