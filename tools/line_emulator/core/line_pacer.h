// Line timing: when each character of a stream has fully crossed a serial line of
// a given speed and character frame.
#pragma once

#include <chrono>

namespace qx {

class LinePacer {
  public:
    using Clock = std::chrono::steady_clock;

    // `frame_bits` counts every bit of one character on the wire (start, data,
    // parity, stop): 10 for 8N1. Both must be positive.
    LinePacer(int baud, int frame_bits) noexcept;

    [[nodiscard]] std::chrono::nanoseconds CharTime() const noexcept { return char_time_; }

    // The moment the next character, handed over at `arrival`, has been sent: it
    // starts when both it has arrived and the previous one has left the line.
    Clock::time_point Schedule(Clock::time_point arrival) noexcept;

  private:
    std::chrono::nanoseconds char_time_;
    Clock::time_point line_free_{};
};

}  // namespace qx
