// The floor of relayed transactions kept in flight: the parties of the raw
// relay chain (raw_relay_chain.h) on plain blocking loopback sockets, with a
// relay that takes HSMS primaries while the SECS-I line is busy. The host
// keeps up to `window` W primaries outstanding and matches each reply by
// its system bytes. The SECS-I line stays half duplex with a handshake per
// block: when both ends bid for it at once (ENQ against ENQ), the relay, on
// the host side of the line, gives way and receives first, as the protocol
// has it. What the floor leaves out is what the converter is: queues,
// timers, traces, panes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bench/support/relay_wire.h"
#include "util/base/fd_handle.h"

namespace qx::bench {

class RawRelayPipeline {
  public:
    RawRelayPipeline();
    ~RawRelayPipeline();
    RawRelayPipeline(const RawRelayPipeline&) = delete;
    RawRelayPipeline& operator=(const RawRelayPipeline&) = delete;

    [[nodiscard]] bool ok() const noexcept { return equipment_.joinable(); }

    struct Result {
        std::size_t done = 0;        // transactions whose reply matched
        std::size_t mismatched = 0;  // replies with no outstanding primary of their system
                                     // bytes, or not echoing its body
        double seconds = 0;
    };
    // Runs `count` S1F3 W transactions (an 8-byte body carrying a sequence
    // number) with up to `window` in flight. Stops early when the chain fails.
    Result Run(std::size_t count, std::size_t window);

  private:
    void RelayLine();

    FdHandle host_;
    FdHandle relayHsms_;
    FdHandle relaySecs_;
    FdHandle equipmentFd_;
    FdHandle wake_;  // eventfd: a primary waits for the line, or the relay stops
    std::mutex mu_;
    std::deque<wire::Message> primaries_;  // read from the host, not yet sent on the line
    bool stop_ = false;
    std::uint32_t system_ = 0;
    std::thread relayReader_;
    std::thread relayLine_;
    std::thread equipment_;
};

}  // namespace qx::bench
