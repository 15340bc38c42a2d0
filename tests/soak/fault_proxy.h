// A TCP relay on loopback that sits between a peer and the converter and damages
// the byte stream on request: flips a bit, drops bytes, holds all traffic for a
// while, or cuts every connection. Faults are counted when they hit a byte.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "util/serial/fd_handle.h"

namespace qx::soak {

enum class Direction { kToTarget = 0, kToClient = 1 };

struct ProxyStats {
    std::uint64_t corrupted = 0;
    std::uint64_t dropped = 0;
    std::uint64_t cuts = 0;
    std::uint64_t pauses = 0;
    std::uint64_t connections = 0;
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
    [[nodiscard]] ProxyStats Stats() const;

  private:
    struct Link {
        FdHandle client;
        FdHandle target;
    };
    void Run();
    void Wake();
    bool Forward(int from, int to, Direction d);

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
    ProxyStats stats_;
    std::thread thread_;
};

}  // namespace qx::soak
