#pragma once
// The base port an invited chat announces in its hello. The inviter sends
// files to that port + 256, so every invited chat needs a base port of its
// own: with one shared port only one chat at a time could receive.

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

// A base port whose file port (base + 256) is a port at all.
bool IsUsableBasePort(std::int64_t base);

// Picks a base port from file ports the system offers: freeFilePort() gives a
// port that was just free (0 when none could be had), portFree(p) tells
// whether p can be bound now. A base is taken only when it and its file port
// are both free, so it is neither beyond 65535 nor another program's port.
std::optional<std::int32_t> ChooseBasePort(const std::function<std::uint16_t()>& freeFilePort,
                                           const std::function<bool(std::uint16_t)>& portFree,
                                           int attempts = 16);

// The same by binding every local address, as the chat and file listeners do.
std::optional<std::int32_t> ChooseInviteeBasePort();
