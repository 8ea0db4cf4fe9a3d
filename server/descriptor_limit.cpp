/*
 * Raises the process's soft descriptor limit as far as the hard one allows and reports limits as
 * plain sizes, an unlimited one as SIZE_MAX.
 */
#include "descriptor_limit.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <sys/resource.h>

namespace {

// What the kernel lets one process open at most.
rlim_t SystemLargest()
{
    std::ifstream file("/proc/sys/fs/nr_open");
    rlim_t n = 0;
    return file >> n ? n : 1024 * 1024;
}

std::size_t Count(rlim_t n)
{
    return n == RLIM_INFINITY ? SIZE_MAX : static_cast<std::size_t>(n);
}

} // namespace

DescriptorLimit RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return DescriptorLimit{0, 0, errno};
    DescriptorLimit result{Count(limit.rlim_cur), Count(limit.rlim_max), 0};
    // With soft 1024 and hard 4096, wanted is 4096; if setrlimit then fails, the result keeps soft
    // at 1024 beside the error.
    const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? SystemLargest() : limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur >= wanted)
        return result;
    limit.rlim_cur = wanted;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        result.error = errno;
        return result;
    }
    result.soft = Count(wanted);
    return result;
}

// Falls back to 1024 when the limit cannot be read.
std::size_t DescriptorLimitNow()
{
    rlimit limit{};
    return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? Count(limit.rlim_cur) : 1024;
}
