// Both directions of an emulated serial line between two byte streams.
#pragma once

#include "tools/line_emulator/core/paced_forwarder.h"
#include "util/base/fd_handle.h"

namespace qx {

class LineEmulator {
  public:
    // `fd_a` and `fd_b` are borrowed (made non-blocking here) and must outlive the
    // emulator. The two directions draw their faults from seed and seed + 1.
    LineEmulator(int fd_a, int fd_b, const LineOptions& options);
    LineEmulator(const LineEmulator&) = delete;
    LineEmulator& operator=(const LineEmulator&) = delete;

    // Readable once either direction has ended (a source closed or a write failed).
    [[nodiscard]] int done_fd() const noexcept { return done_.get(); }

    // A noise burst on both directions (LineOptions::burst) or back to ordinary noise.
    void SetBurst(bool on) noexcept {
        a_to_b_.SetBurst(on);
        b_to_a_.SetBurst(on);
    }

    [[nodiscard]] DirectionStats AToB() const noexcept { return a_to_b_.Stats(); }
    [[nodiscard]] DirectionStats BToA() const noexcept { return b_to_a_.Stats(); }

  private:
    static LineOptions WithSeedOffset(LineOptions options, unsigned offset) noexcept {
        options.faults.seed += offset;
        options.burst.seed = options.faults.seed + 1000;
        return options;
    }

    FdHandle done_;
    PacedForwarder a_to_b_;
    PacedForwarder b_to_a_;
};

}  // namespace qx
