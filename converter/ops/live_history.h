// The last hour of the relay for the live page: every 10 s a snapshot of the
// relay latency histogram and the message counters; from them the message
// rate per step and the round trip's p50/p99 over the minute up to each step.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

#include "converter/core/conv_counters.h"

namespace qx::ops {

struct HistorySnapshot {
    std::int64_t wall_ms = 0;
    std::uint64_t messages = 0;  // data messages received on both links
    std::array<std::uint64_t, conv::kLatencyBuckets> latency{};  // both directions
};

// The q-quantile (0..1) of a histogram of counts per bucket (not cumulative),
// seconds, interpolated inside its bucket; negative when there are no counts.
double HistogramQuantile(double q, const std::array<std::uint64_t, conv::kLatencyBuckets>& counts);

class LiveHistory {
  public:
    static constexpr std::int64_t kStepMs = 10000;
    static constexpr std::size_t kSteps = 360;  // one hour
    static constexpr int kWindowSteps = 6;      // quantiles over one minute

    // Takes a snapshot when a step has passed since the last one.
    void Tick(std::int64_t wall_ms);
    // Adds a snapshot as given (tests).
    void Add(const HistorySnapshot& s);
    // {"step_s":10,"points":[[t_s, msgs_per_s, p50_ms|null, p99_ms|null],...]}
    std::string Json() const;
    // Rises with every snapshot.
    std::uint64_t Version() const;

    static HistorySnapshot Now(std::int64_t wall_ms);

  private:
    mutable std::mutex mu_;
    std::deque<HistorySnapshot> snaps_;
    std::uint64_t version_ = 0;
};

}  // namespace qx::ops
