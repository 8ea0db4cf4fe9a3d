#pragma once
// Which address the server registers for a LOGIN, and how it tells the user
// where it listens.

#include <QString>
#include <cstdint>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <vector>

// The address a LOGIN or sign-in is registered at, and so where lists are
// pushed. From another machine only its source: a text naming any other
// machine would have the server send lists there for whoever asked. Over
// loopback the text is kept when it is a dotted quad (a client here may name
// one of the machine's LAN addresses); any other text gets the source too.
std::u16string RegisteredAddress(std::u16string_view loginText, in_addr source);

// "수신 대기: 10.0.0.5:8300, 192.168.1.7:8300": the addresses other machines
// can use; the loopback ones only when there are no others.
QString ListeningText(const std::vector<in_addr>& addresses, std::uint16_t port);
