// One direction of an emulated serial line: bytes read from `src` reach `dst` no
// sooner than the line's speed allows, with optional seeded faults.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "tools/line_emulator/core/fault_injector.h"
#include "tools/line_emulator/core/line_pacer.h"
#include "util/base/fd_handle.h"

namespace qx {

struct LineOptions {
    int baud = 9600;
    int frame_bits = 10;  // 8N1
    FaultSettings faults;
    FaultSettings burst;  // the noise while a burst is on (SetBurst)
};

struct DirectionStats {
    std::uint64_t forwarded = 0;  // characters delivered (corrupted ones included)
    std::uint64_t dropped = 0;
    std::uint64_t corrupted = 0;
};

class PacedForwarder {
  public:
    // `src` and `dst` are borrowed, must be non-blocking and outlive the forwarder.
    // `done_fd` (an eventfd, or -1) is signalled when `src` ends or `dst` fails.
    PacedForwarder(int src, int dst, const LineOptions& options, int done_fd);
    ~PacedForwarder();
    PacedForwarder(const PacedForwarder&) = delete;
    PacedForwarder& operator=(const PacedForwarder&) = delete;

    // Ends the forwarding thread; bytes still in flight are dropped.
    void Stop() noexcept;

    // Switches between the ordinary noise and the burst noise.
    void SetBurst(bool on) noexcept { burst_on_.store(on); }

    [[nodiscard]] DirectionStats Stats() const noexcept;
    [[nodiscard]] bool Ended() const noexcept { return ended_.load(); }

  private:
    void Run();

    int src_;
    int dst_;
    int done_fd_;
    LinePacer pacer_;
    FaultInjector faults_;
    FaultInjector burst_faults_;
    std::atomic<bool> burst_on_{false};
    FdHandle stop_;
    std::atomic<std::uint64_t> forwarded_{0};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::uint64_t> corrupted_{0};
    std::atomic<bool> ended_{false};
    std::jthread thread_;  // last: joined before the members it uses go away
};

}  // namespace qx
