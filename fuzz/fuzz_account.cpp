// The account exchange as the server and the client read it.
#include "account_protocol.h"
#include "lobby_protocol.h"

#include <algorithm>
#include <cstdlib>

// Gives the same bytes to each decoder independently; rejected input just falls through to the
// next one, and a broken rule aborts so that the fuzzer reports it.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ByteView input(data, size);

    const auto opening = DecodeAccountOpening(input);
    if (opening.status == ParseStatus::Ok) {
        if (opening.size > size || opening.value.payload.size() > ACCOUNT_FRAME_MAX)
            std::abort();
        if (opening.value.action == AccountAction::SignUp) {
            const auto record = DecodeSignUp(opening.value.payload);
            if (!record || EncodeSignUp(*record).size() != SIGN_UP_BYTES)
                std::abort();
        }
    }

    const auto frame = DecodeAccountFrame(input);
    // The size consumed must be exactly header plus payload, or a reader advancing by it would
    // lose the start of the next frame.
    if (frame.status == ParseStatus::Ok && frame.value.size() + ACCOUNT_FRAME_HEADER_BYTES != frame.size)
        std::abort();
    if (frame.status == ParseStatus::Ok)
        if (const auto change = DecodeChange(frame.value); change && change->nickname.size() > LONG_TEXT_BYTES / 2)
            std::abort();

    const auto reply = DecodeAccountReply(input);
    if (reply.status == ParseStatus::Ok) {
        const Bytes again = EncodeAccountReply(reply.value);
        // Sizes are compared first because this form of std::equal reads again.size() bytes from
        // data without a bound.
        if (again.size() != reply.size || !std::equal(again.begin(), again.end(), data))
            std::abort();
    }
    return 0;
}
