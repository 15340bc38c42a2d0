#include "util/base/brief_watch.h"

#include <sched.h>

#include <thread>

namespace qx::brief_watch_detail {

namespace {

// Cores this process may run on: a process confined to one core (taskset,
// cgroup cpusets) gains nothing from watching either.
int UsableCores() noexcept {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) return CPU_COUNT(&set);
    return static_cast<int>(std::thread::hardware_concurrency());
}

}  // namespace

bool Worthwhile() noexcept {
    static const bool several = UsableCores() > 1;
    return several;
}

void YieldCore() noexcept {
    (void)::sched_yield();
}

}  // namespace qx::brief_watch_detail
