#pragma once

#include <string>

// The dotted-quad text of this machine's first IPv4 address (host name, then
// its addresses); empty when either look-up fails.
std::string OwnAddressText();
