/*
 * Keeps up to an hour of cumulative relay snapshots and turns them into chart points. Tick samples
 * the shared counters at most once per step, Add stores each snapshot under the mutex, and Json
 * compares neighbouring snapshots for the message rate and a trailing window for latency
 * quantiles.
 */
#include "converter/ops/live_history.h"

#include <cstdio>

namespace qx::ops {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

std::string Number(double v, const char* form) {
    if (v < 0) return "null";
    char text[32];
    std::snprintf(text, sizeof text, form, v);
    return text;
}

}  // namespace

// Walks the buckets until the running count reaches q times the total, then interpolates linearly
// inside that bucket. E.g. counts 0, 4, 6 with q 0.5 give rank 5, which lands 1 of 6 into the
// third bucket; if the second and third bounds were 1000 and 2000 us, the result would be about
// 1167 us, returned as 0.001167 s.
double HistogramQuantile(double q, const std::array<std::uint64_t, conv::kLatencyBuckets>& counts) {
    std::uint64_t total = 0;
    for (const auto c : counts) total += c;
    if (total == 0) return -1;
    const double rank = q * static_cast<double>(total);
    double below = 0;
    for (std::size_t b = 0; b < counts.size(); ++b) {
        const double in = static_cast<double>(counts[b]);
        if (below + in >= rank && in > 0) {
            if (b >= conv::kLatencyBoundsUs.size())  // +Inf: the highest finite bound
                return static_cast<double>(conv::kLatencyBoundsUs.back()) / 1e6;
            const double lo = b == 0 ? 0.0 : static_cast<double>(conv::kLatencyBoundsUs[b - 1]);
            const double hi = static_cast<double>(conv::kLatencyBoundsUs[b]);
            return (lo + (hi - lo) * (rank - below) / in) / 1e6;
        }
        below += in;
    }
    return static_cast<double>(conv::kLatencyBoundsUs.back()) / 1e6;
}

HistorySnapshot LiveHistory::Now(std::int64_t wall_ms) {
    HistorySnapshot s;
    s.wall_ms = wall_ms;
    for (const conv::LinkCounters& c : conv::Counters().link) {
        s.messages += c.received[0].load(kRelaxed) + c.received[1].load(kRelaxed);
        for (std::size_t b = 0; b < conv::kLatencyBuckets; ++b)
            s.latency[b] += c.latency[b].load(kRelaxed);
    }
    return s;
}

void LiveHistory::Tick(std::int64_t wall_ms) {
    {
        std::lock_guard lock(mu_);
        // Returns early until a full step has passed since the newest snapshot.
        if (!snaps_.empty() && wall_ms - snaps_.back().wall_ms < kStepMs) return;
    }
    Add(Now(wall_ms));
}

void LiveHistory::Add(const HistorySnapshot& s) {
    std::lock_guard lock(mu_);
    // One more snapshot than steps is kept, because each point is the difference of two
    // neighbours.
    snaps_.push_back(s);
    while (snaps_.size() > kSteps + 1) snaps_.pop_front();
    ++version_;
}

std::uint64_t LiveHistory::Version() const {
    std::lock_guard lock(mu_);
    return version_;
}

std::string LiveHistory::Json() const {
    std::lock_guard lock(mu_);
    std::string out = "{\"step_s\":" + std::to_string(kStepMs / 1000) + ",\"points\":[";
    for (std::size_t i = 1; i < snaps_.size(); ++i) {
        const HistorySnapshot& a = snaps_[i - 1];
        const HistorySnapshot& b = snaps_[i];
        const double dt = static_cast<double>(b.wall_ms - a.wall_ms) / 1000.0;
        const double rate =
            dt > 0 ? static_cast<double>(b.messages - a.messages) / dt : 0.0;
        // Histogram counts are cumulative, so subtracting the snapshot kWindowSteps earlier (or
        // the oldest, near the start) leaves the last minute's relays. The rate uses only the
        // neighbouring snapshot instead, e.g. 600 more messages over 10 s prints 60.000.
        const HistorySnapshot& w = snaps_[i >= kWindowSteps ? i - kWindowSteps : 0];
        std::array<std::uint64_t, conv::kLatencyBuckets> d{};
        for (std::size_t k = 0; k < d.size(); ++k) d[k] = b.latency[k] - w.latency[k];
        const double p50 = HistogramQuantile(0.5, d);
        const double p99 = HistogramQuantile(0.99, d);
        if (i > 1) out += ',';
        // A negative quantile, meaning no relays in the window, prints as null.
        out += "[" + std::to_string(b.wall_ms / 1000) + "," + Number(rate, "%.3f") + "," +
               Number(p50 < 0 ? -1 : p50 * 1000, "%.3f") + "," +
               Number(p99 < 0 ? -1 : p99 * 1000, "%.3f") + "]";
    }
    return out + "]}";
}

}  // namespace qx::ops
