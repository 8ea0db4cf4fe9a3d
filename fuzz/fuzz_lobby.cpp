// Lobby messages as the server and a client's listener read them.
#include "lobby_protocol.h"

#include <algorithm>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ByteView input(data, size);

    if (const auto request = DecodeLobbyRequest(input)) {
        if (request->ip.size() > SHORT_TEXT_BYTES / 2)
            std::abort();
        if (request->code == LOBBY_LOGIN && EncodeLogin(request->ip).size() != LOGIN_BYTES)
            std::abort();
    }

    if (const auto message = DecodeListenerMessage(input)) {
        // A negative count must come with no users: for -1 the maximum is 0, which also keeps the
        // cast from turning -1 into a huge size.
        if (message->code == LOBBY_USER_LIST
            && message->users.size() != static_cast<std::size_t>(std::max(0, message->count)))
            std::abort();
        for (const UserEntry& e : message->users) {
            // What a client decodes it can send on unchanged in a CHAT_REQUEST.
            const Bytes again = EncodeChatRequest(e);
            // The round trip checks that the entry still decodes and keeps its port; the text
            // fields are not compared.
            const auto round = DecodeListenerMessage(again);
            if (!round || round->request.port != e.port)
                std::abort();
        }
    }

    // DecodeEntryBlock gets a bare pointer and no length, so the input must be known to hold a
    // whole block first.
    if (size >= ENTRY_BLOCK_BYTES) {
        const UserEntry e = DecodeEntryBlock(data);
        if (e.ip.size() > LONG_TEXT_BYTES / 2 || e.id.size() > LONG_TEXT_BYTES / 2)
            std::abort();
    }
    return 0;
}
