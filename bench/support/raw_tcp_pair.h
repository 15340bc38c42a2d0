// The floor the round-trip benchmarks compare against: a 14-byte frame (length
// word and an empty-bodied header, as an HSMS S1F1 is) echoed by a thread over
// loopback TCP with TCP_NODELAY. By default the echo thread and the calling
// thread are kept on one core while the pair lives: the fastest placement the
// machine offers (a wake-up across cores costs several times more on some
// machines, and left to the scheduler the figure jumps between the two from
// run to run). Placement::kScheduler leaves both where the scheduler puts
// them, as it places the threads of a library run.
#pragma once

#include <sched.h>

#include <thread>

#include "util/base/fd_handle.h"

namespace qx::bench {

class RawTcpPair {
  public:
    enum class Placement { kOneCore, kScheduler };

    explicit RawTcpPair(Placement placement = Placement::kOneCore);  // ok() tells whether it worked
    ~RawTcpPair();
    RawTcpPair(const RawTcpPair&) = delete;
    RawTcpPair& operator=(const RawTcpPair&) = delete;

    [[nodiscard]] bool ok() const noexcept { return echo_.joinable(); }
    // One ping-pong; microseconds, or a negative value when the pair failed.
    double RoundTripUs();

  private:
    cpu_set_t caller_cpus_{};  // the caller's affinity, given back at the end
    bool pinned_ = false;
    FdHandle client_;
    FdHandle server_;
    std::thread echo_;
};

}  // namespace qx::bench
