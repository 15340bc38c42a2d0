#include "util/base/brief_watch.h"

#include <sched.h>

#include <thread>

namespace qx::brief_watch_detail {

bool Worthwhile() noexcept {
    static const bool several = std::thread::hardware_concurrency() > 1;
    return several;
}

void YieldCore() noexcept {
    (void)::sched_yield();
}

}  // namespace qx::brief_watch_detail
