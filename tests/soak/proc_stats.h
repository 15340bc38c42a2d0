// Readings of this process from /proc: resident memory, open descriptors, threads.
#pragma once

#include <chrono>
#include <string>

namespace qx::soak {

struct ProcStats {
    long rssKb = 0;
    int fds = 0;
    int threads = 0;
};

ProcStats ReadProcStats();
std::string Describe(const ProcStats& s);

// Waits until the thread count is at most `limit`; returns the last reading.
int WaitThreadsAtMost(int limit, std::chrono::milliseconds within);

}  // namespace qx::soak
