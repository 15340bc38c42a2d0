// The floor of a relayed round trip: three parties on plain blocking loopback
// sockets with one thread each, doing only the wire exchanges of the
// converter's path. The host (the calling thread) writes an HSMS data frame;
// the relay reads it and sends it to the equipment as SECS-I over TCP (per
// block ENQ, EOT, the block with length byte, header and checksum, ACK); the
// equipment answers with function + 1 and the same body the same way back;
// the relay writes the reply as an HSMS frame to the host. No thread is
// pinned: the scheduler places the three as it places the threads of a
// converter run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

#include "util/base/fd_handle.h"

namespace qx::bench {

class RawRelayChain {
  public:
    // Primaries carry `body` (a copy is kept); the replies echo it.
    explicit RawRelayChain(std::vector<std::uint8_t> body);
    ~RawRelayChain();
    RawRelayChain(const RawRelayChain&) = delete;
    RawRelayChain& operator=(const RawRelayChain&) = delete;

    [[nodiscard]] bool ok() const noexcept { return equipment_.joinable(); }
    // One primary from the host and its reply back: microseconds, or a
    // negative value when the chain failed or the reply was not the echo.
    double RoundTripUs();

  private:
    std::vector<std::uint8_t> body_;
    std::uint32_t system_ = 0;
    FdHandle host_;         // host end of the HSMS connection
    FdHandle relayHsms_;    // relay end of it
    FdHandle relaySecs_;    // relay end of the SECS-I connection
    FdHandle equipmentFd_;  // equipment end of it
    std::thread relay_;
    std::thread equipment_;
};

}  // namespace qx::bench
