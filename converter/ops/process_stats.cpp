/*
 * Gathers the figures of the process_* metrics from /proc/self and the resource calls: resident
 * memory, open and allowed descriptors, and CPU time. ok reflects only whether statm could be
 * read.
 */
#include "converter/ops/process_stats.h"

#include <sys/resource.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace qx::ops {

ProcessStats ReadProcessStats() {
    ProcessStats s;
    std::ifstream statm("/proc/self/statm");
    std::uint64_t size = 0, resident = 0;
    if (statm >> size >> resident) {
        // statm counts pages, so the second field times the page size gives bytes; for example,
        // 2500 pages of 4096 bytes are 10240000 bytes.
        s.resident_bytes = resident * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
        s.ok = true;
    }
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
        ++s.open_fds;
    if (s.open_fds > 0) --s.open_fds;  // the directory's own descriptor
    rlimit limit{};
    // This is the soft limit, the one that applies when opening new descriptors.
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) s.max_fds = limit.rlim_cur;
    rusage usage{};
    if (::getrusage(RUSAGE_SELF, &usage) == 0) {
        auto secs = [](const timeval& t) {
            return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
        };
        s.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
    }
    return s;
}

}  // namespace qx::ops
