/*
 * Opens a connected loopback pair, can pin the calling thread to its current core, and starts a
 * thread that echoes each 14-byte frame back. RoundTripUs times one send and the read of its echo,
 * and the destructor ends the echo thread and restores the caller's affinity.
 */
#include "bench/support/raw_tcp_pair.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdint>

#include "bench/support/loopback.h"

namespace qx::bench {
namespace {

constexpr std::size_t kFrameSize = 14;

}  // namespace

RawTcpPair::RawTcpPair(Placement placement) {
    LoopbackConnection c = ConnectLoopback();
    if (!c.ok()) return;
    client_ = std::move(c.client);
    server_ = std::move(c.server);
    if (placement == Placement::kOneCore) {
        // Both ends on the core the caller runs on now.
        cpu_set_t one_cpu;
        CPU_ZERO(&one_cpu);
        const int cpu = ::sched_getcpu();
        // The caller's affinity is saved before it is narrowed, and pinned_ is set only on
        // success, so the destructor restores only what was changed.
        if (cpu >= 0 && ::sched_getaffinity(0, sizeof caller_cpus_, &caller_cpus_) == 0) {
            CPU_SET(cpu, &one_cpu);
            pinned_ = ::sched_setaffinity(0, sizeof one_cpu, &one_cpu) == 0;
        }
    }
    // The thread is started after the pin, so the echo thread inherits the one-core affinity.
    echo_ = std::thread([fd = server_.get()] {
        std::uint8_t frame[kFrameSize];
        while (ReadFull(fd, frame, sizeof frame))
            if (::send(fd, frame, sizeof frame, MSG_NOSIGNAL) != sizeof frame) break;
    });
}

RawTcpPair::~RawTcpPair() {
    // Shutting the client down makes the echo thread's read fail, which ends its loop; without it
    // the join would block.
    if (client_.valid()) ::shutdown(client_.get(), SHUT_RDWR);
    if (echo_.joinable()) echo_.join();
    if (pinned_) (void)::sched_setaffinity(0, sizeof caller_cpus_, &caller_cpus_);
}

double RawTcpPair::RoundTripUs() {
    std::uint8_t frame[kFrameSize] = {0, 0, 0, 10, 0, 1, 0x81, 1, 0, 0, 0, 0, 0, 1};
    const auto start = std::chrono::steady_clock::now();
    if (::send(client_.get(), frame, sizeof frame, MSG_NOSIGNAL) != sizeof frame ||
        !ReadFull(client_.get(), frame, sizeof frame)) {
        return -1;
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace qx::bench
