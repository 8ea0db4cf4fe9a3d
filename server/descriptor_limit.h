#pragma once
// The process's limit on open descriptors (RLIMIT_NOFILE).

#include <cstddef>

struct DescriptorLimit {
    std::size_t soft = 0;
    std::size_t hard = 0;
    int error = 0; // why the soft limit could not be raised; 0 when it was, or already was
};

// Raises the soft limit to the hard one (or to the system's largest when
// the hard one is unlimited) and tells what the process has then.
DescriptorLimit RaiseDescriptorLimit();
// The soft limit as it stands.
std::size_t DescriptorLimitNow();
