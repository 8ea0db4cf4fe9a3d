// The file connection's fields as a receiver and a sender read them.
#include "file_protocol.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const ByteView input(data, size);
    const std::u16string name = DecodeFileName(input);
    if (name.size() > FILE_NAME_MAX_UNITS)
        std::abort();
    if (const auto stored = ReceivedFileName(input)) {
        // Whatever the peer sent, the stored name stays in the receiver's directory.
        if (!IsSafeFileName(*stored) || stored->find_first_of(u"/\\:") != std::u16string::npos)
            std::abort();
        const auto field = EncodeFileName(*stored);
        if (!field || DecodeFileName(*field) != *stored)
            std::abort();
    }
    (void)DecodeFileSize(input);
    return 0;
}
