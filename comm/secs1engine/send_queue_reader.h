// The SECS-I send loop's reader of the internal send queue. While a send waits
// on the line (or for the line to open), it may look one record ahead for a
// terminate request, so that a close is acted on at once; a record taken
// ahead is the next one the loop gets, so the order never changes.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "comm/block/acb.h"

namespace qx {

class SendQueueReader {
  public:
    // `size`: the loop's record buffer size. May throw std::bad_alloc.
    SendQueueReader(acb& a, std::size_t size);

    // The next record into `out`: the one taken ahead, else one from the queue.
    // Returns its length, -120 when none is waiting, or the queue's code.
    int Next(std::span<std::uint8_t> out) noexcept;

    // Takes the next record ahead when none is held. True when the record held
    // is a terminate request, or when the queue has been stopped (the engine is
    // being ended: a close that stopped waiting for it). Does not wait; send
    // thread only.
    bool TerminateAhead() noexcept;

    // True when the record held ahead is a terminate request, or the queue was
    // found stopped.
    [[nodiscard]] bool TerminateHeld() const noexcept { return held_terminate_ || stopped_; }

  private:
    int Get(std::span<std::uint8_t> out) noexcept;

    acb& a_;
    std::vector<std::uint8_t> ahead_;
    int held_ = 0;  // length of the record held, a queue error (< 0), or 0 for none
    bool holding_ = false;
    bool held_terminate_ = false;
    bool stopped_ = false;
};

}  // namespace qx
