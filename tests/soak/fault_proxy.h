// A TCP relay on loopback that sits between a peer and the converter and damages
// the byte stream on request: flips a bit, drops bytes, holds all traffic for a
// while, or cuts every connection. Faults are counted when they hit a byte. On
// an HSMS stream it can also slip a storm of Linktest.req in between frames.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "util/base/fd_handle.h"

namespace qx::soak {

enum class Direction { kToTarget = 0, kToClient = 1 };

struct ProxyStats {
    std::uint64_t corrupted = 0;
    std::uint64_t dropped = 0;
    std::uint64_t cuts = 0;
    std::uint64_t pauses = 0;
    std::uint64_t connections = 0;
    std::uint64_t linktestsSent = 0;      // stormed Linktest.req written to the target
    std::uint64_t linktestsAnswered = 0;  // Linktest.rsp naming one of them
};

// Follows the HSMS frames of one direction of a stream: where a frame ends,
// and the 14-byte prefix (length and header) of each.
class FrameTrack {
  public:
    template <class OnPrefix>
    void Feed(const std::uint8_t* p, std::size_t n, OnPrefix on_prefix) {
        while (n > 0) {
            if (rest_ > 0) {
                const std::size_t skip = rest_ < n ? static_cast<std::size_t>(rest_) : n;
                rest_ -= skip;
                p += skip;
                n -= skip;
                continue;
            }
            prefix_[have_++] = *p++;
            --n;
            if (have_ == sizeof prefix_) {
                const std::uint64_t length = std::uint64_t{prefix_[0]} << 24 |
                                             std::uint64_t{prefix_[1]} << 16 |
                                             std::uint64_t{prefix_[2]} << 8 | prefix_[3];
                rest_ = length > 10 ? length - 10 : 0;
                have_ = 0;
                on_prefix(prefix_);
            }
        }
    }
    [[nodiscard]] bool AtBoundary() const noexcept { return have_ == 0 && rest_ == 0; }

  private:
    std::uint8_t prefix_[14]{};
    std::size_t have_ = 0;
    std::uint64_t rest_ = 0;
};

class FaultProxy {
  public:
    // Listens on a free loopback port; every accepted connection is joined to
    // a new connection to 127.0.0.1:target_port.
    explicit FaultProxy(int target_port);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;

    [[nodiscard]] int port() const noexcept { return port_; }
    [[nodiscard]] bool ok() const noexcept { return thread_.joinable(); }

    void CorruptNext(Direction d);
    void DropNext(Direction d, int bytes);
    // Drops the next chunk that is exactly the one character `c` (an ACK, say).
    void DropNextChar(Direction d, std::uint8_t c);
    void Pause(std::chrono::milliseconds span);
    void CutAll();
    // HSMS: writes n Linktest.req toward the target between two frames of the
    // client's stream and counts the Linktest.rsp that answer them (they go on
    // to the client, which takes them as answers to nothing and ignores them).
    void StormLinktests(int n);
    // True once every stormed Linktest.req has been answered within `limit`.
    bool WaitStormAnswered(std::chrono::milliseconds limit);
    [[nodiscard]] ProxyStats Stats() const;

  private:
    struct Link {
        FdHandle client;
        FdHandle target;
        FrameTrack toTarget;
        FrameTrack toClient;
    };
    void Run();
    void Wake();
    bool Forward(Link& link, Direction d);
    // Writes the pending storm when the client's stream is between frames.
    bool InjectStorm(Link& link);

    int port_ = 0;
    int target_ = 0;
    FdHandle listen_;
    FdHandle wake_;
    std::vector<Link> links_;  // proxy thread only

    mutable std::mutex mu_;
    bool stop_ = false;
    bool cut_ = false;
    int corrupt_[2] = {0, 0};
    int drop_[2] = {0, 0};
    int dropChar_[2] = {-1, -1};
    std::chrono::steady_clock::time_point pausedUntil_{};
    int storm_ = 0;  // Linktest.req still to be written
    std::condition_variable stormCv_;
    ProxyStats stats_;
    std::thread thread_;
};

}  // namespace qx::soak
