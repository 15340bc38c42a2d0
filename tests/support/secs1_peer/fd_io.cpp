/*
 * Reads and writes on raw descriptors, bounded by deadlines. Each helper waits with WaitFd before
 * touching the descriptor and retries on EAGAIN and EINTR instead of failing. Left turns a fixed
 * end point into the time still remaining, so a loop of waits never runs past the caller's total.
 */
#include "tests/support/secs1_peer/fd_io.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "util/serial/fd_wait.h"

namespace qx::test {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {
milliseconds Left(Clock::time_point deadline) {
    // Rounds up, so 0.4 ms left waits 1 ms rather than 0, and clamps a deadline already passed to
    // 0.
    return std::max(milliseconds(0), std::chrono::ceil<milliseconds>(deadline - Clock::now()));
}
}  // namespace

bool WriteAll(int fd, std::span<const std::byte> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EAGAIN) {
            if (WaitFd(fd, POLLOUT, milliseconds(5000)).result != FdWaitResult::kReady) {
                return false;
            }
        } else if (!(n < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

bool WriteAll(int fd, std::string_view text) {
    return WriteAll(fd, std::as_bytes(std::span(text)));
}

std::vector<std::byte> ReadFor(int fd, std::size_t count, milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    std::vector<std::byte> out;
    while (out.size() < count) {
        // A timeout or a failed wait ends the read and returns the bytes gathered so far.
        if (WaitFd(fd, POLLIN, Left(end)).result != FdWaitResult::kReady) break;
        std::byte buf[512];
        // Reads at most the bytes still missing, so anything past `count` stays on the descriptor
        // for the next call.
        const ssize_t n = ::read(fd, buf, std::min(sizeof buf, count - out.size()));
        if (n > 0) {
            out.insert(out.end(), buf, buf + n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    return out;
}

std::vector<std::byte> ReadUntilQuiet(int fd, milliseconds quiet, milliseconds deadline) {
    const auto end = Clock::now() + deadline;
    std::vector<std::byte> out;
    for (;;) {
        // Each wait lasts the quiet time or what is left of the deadline, whichever is shorter;
        // e.g. a quiet time of 60 ms with 20 ms left waits 20 ms.
        const auto wait = std::min(quiet, Left(end));
        if (wait.count() == 0) break;
        if (WaitFd(fd, POLLIN, wait).result != FdWaitResult::kReady) break;
        std::byte buf[512];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            out.insert(out.end(), buf, buf + n);
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    return out;
}

std::vector<std::byte> Bytes(std::string_view text) {
    const auto b = std::as_bytes(std::span(text));
    return {b.begin(), b.end()};
}

}  // namespace qx::test
