#include "tests/soak/proc_stats.h"

#include <filesystem>
#include <fstream>

#include "tests/support/wait/wait.h"

namespace qx::soak {
namespace {

int CountEntries(const char* dir) {
    std::error_code ec;
    int n = 0;
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return n;
}

}  // namespace

ProcStats ReadProcStats() {
    ProcStats s;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) s.rssKb = std::stol(line.substr(6));
    }
    // The directory iterator's own descriptor is counted too; it is the same each time.
    s.fds = CountEntries("/proc/self/fd");
    s.threads = CountEntries("/proc/self/task");
    return s;
}

std::string Describe(const ProcStats& s) {
    return "RSS " + std::to_string(s.rssKb) + " kB, " + std::to_string(s.fds) + " fds, " +
           std::to_string(s.threads) + " threads";
}

int WaitThreadsAtMost(int limit, std::chrono::milliseconds within) {
    int n = 0;
    // Threads end on their own after being told to; nothing to wait on but /proc.
    (void)test::PollUntil(
        [&] {
            n = ReadProcStats().threads;
            return n <= limit;
        },
        within);
    return n;
}

}  // namespace qx::soak
