// The floor the round-trip benchmarks compare against: a 14-byte frame (length
// word and an empty-bodied header, as an HSMS S1F1 is) echoed by a thread over
// loopback TCP with TCP_NODELAY.
#pragma once

#include <thread>

#include "util/serial/fd_handle.h"

namespace qx::bench {

class RawTcpPair {
  public:
    RawTcpPair();  // connects; ok() tells whether it worked
    ~RawTcpPair();
    RawTcpPair(const RawTcpPair&) = delete;
    RawTcpPair& operator=(const RawTcpPair&) = delete;

    [[nodiscard]] bool ok() const noexcept { return echo_.joinable(); }
    // One ping-pong; microseconds, or a negative value when the pair failed.
    double RoundTripUs();

  private:
    FdHandle client_;
    FdHandle server_;
    std::thread echo_;
};

}  // namespace qx::bench
