/*
 * Gives the wire time of one character and keeps characters in sequence on the line.
 */
#include "tools/line_emulator/core/line_pacer.h"

#include <algorithm>

namespace qx {

LinePacer::LinePacer(int baud, int frame_bits) noexcept
    : char_time_(
          std::chrono::nanoseconds(1'000'000'000LL * std::max(frame_bits, 1) / std::max(baud, 1))) {
}

LinePacer::Clock::time_point LinePacer::Schedule(Clock::time_point arrival) noexcept {
    line_free_ = std::max(arrival, line_free_) + char_time_;
    return line_free_;
}

}  // namespace qx
