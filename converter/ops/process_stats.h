// The process figures of the standard process_* metrics, read from /proc.
#pragma once

#include <cstdint>

namespace qx::ops {

struct ProcessStats {
    std::uint64_t resident_bytes = 0;
    std::uint64_t open_fds = 0;
    std::uint64_t max_fds = 0;
    double cpu_seconds = 0;  // user + system
    bool ok = false;         // false where /proc is not there
};

ProcessStats ReadProcessStats();

}  // namespace qx::ops
