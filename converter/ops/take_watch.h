// Judges whether received messages wait too long for the relay to take them.
// The relay stamps the time of each take; a queue that has held records for
// longer than the limit with no take in that time is stuck. The wait is timed
// from the first look that found records after the last take, so a message
// that arrives after a quiet spell longer than the limit is not taken for a
// stuck relay in the instant before the relay picks it up.
#pragma once

#include <algorithm>
#include <cstdint>

namespace qx::ops {

class TakeWatch {
  public:
    // depth: records in the receive queue now; taken_ms: the relay's last
    // take (steady clock, ms); now_ms: steady clock now. True when stuck.
    bool Stuck(std::uint64_t depth, std::int64_t taken_ms, std::int64_t now_ms,
               std::int64_t limit_ms) noexcept {
        if (depth == 0) {
            waiting_since_ms_ = 0;
            return false;
        }
        if (waiting_since_ms_ == 0 || taken_ms != taken_seen_ms_) {
            waiting_since_ms_ = now_ms;
            taken_seen_ms_ = taken_ms;
        }
        return now_ms - std::max(taken_ms, waiting_since_ms_) > limit_ms;
    }

  private:
    std::int64_t waiting_since_ms_ = 0;  // first look that found records, 0 when empty
    std::int64_t taken_seen_ms_ = 0;     // the take stamp seen at that look
};

}  // namespace qx::ops
