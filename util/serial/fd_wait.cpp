/*
 * Waits with poll for events on fd or for input on up to three wake descriptors, retrying after
 * signals and recomputing the time left from one steady-clock deadline; a negative timeout waits
 * without limit.
 */
#include "util/serial/fd_wait.h"

#include <poll.h>

#include <array>
#include <cerrno>
#include <cstddef>

namespace qx {

FdWaitOutcome WaitFd(int fd, short events, std::chrono::milliseconds timeout,
                     std::initializer_list<int> wake_fds) {
    using Clock = std::chrono::steady_clock;
    std::array<pollfd, 4> fds{};
    std::array<int, 4> wake_pos{};
    std::size_t count = 0;
    int pos = 0;
    for (int w : wake_fds) {
        // Negative wake descriptors are skipped and at most three are kept, leaving the last slot
        // for fd; pos counts every entry, so {-1, 7} woken by 7 reports index 1.
        if (w >= 0 && count < fds.size() - 1) {
            fds[count] = pollfd{w, POLLIN, 0};
            wake_pos[count] = pos;
            ++count;
        }
        ++pos;
    }
    const std::size_t wake_count = count;
    fds[count++] = pollfd{fd, events, 0};

    const bool unlimited = timeout.count() < 0;
    const auto deadline = Clock::now() + (unlimited ? std::chrono::milliseconds(0) : timeout);
    for (;;) {
        int wait_ms = -1;
        if (!unlimited) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            // Rounded up, so a remainder of 0.4 ms waits 1 ms instead of timing out early.
            wait_ms = left > 0 ? static_cast<int>(left) : 0;
        }
        const int rc = ::poll(fds.data(), count, wait_ms);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return {FdWaitResult::kError, -1};
        }
        for (std::size_t i = 0; i < wake_count; ++i) {
            // Wake descriptors are checked before fd, so a wake wins when both are ready; any
            // revents, including errors, counts.
            if (fds[i].revents != 0) return {FdWaitResult::kWoken, wake_pos[i]};
        }
        if (fds[wake_count].revents != 0) return {FdWaitResult::kReady, -1};
        // A timeout of 0 polls once and returns kTimeout when nothing is ready.
        if (rc == 0 && wait_ms == 0) return {FdWaitResult::kTimeout, -1};
        // rc == 0 with time left happens only after a clock rounding; wait again.
    }
}

}  // namespace qx
