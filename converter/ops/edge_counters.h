// What the operations endpoint turned away, for its own /metrics.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "converter/ops/access_policy.h"

namespace qx::ops {

struct EdgeCounters {
    std::atomic<std::uint64_t> refused{0};  // connections beyond the limit
    std::atomic<std::uint64_t> cut{0};      // requests that did not arrive in time
    std::atomic<std::uint64_t> denied_method{0};
    std::atomic<std::uint64_t> denied_address{0};
    std::atomic<std::uint64_t> denied_token{0};

    void Count(AccessVerdict v);
};

// The counters in the text exposition format.
std::string EdgeMetricsText(const EdgeCounters& c);

}  // namespace qx::ops
