/*
 * The constructor starts a thread running Run, which loops until it is stopped, a write fails, or
 * the source has closed and all bytes are delivered. Each read chunk is timed per character by the
 * pacer, filtered by the active fault injector, and queued with its release time. Bytes that are
 * due move to an output buffer that is written without blocking. ppoll waits on the stop eventfd,
 * on the source while the queue has room, and on the destination while output is stuck. Counters
 * are atomics so other threads can read Stats at any time.
 */
#include "tools/line_emulator/core/paced_forwarder.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <deque>
#include <utility>
#include <vector>

namespace qx {

namespace {

using Clock = LinePacer::Clock;

// Input waiting for the line beyond this is left in the source's own buffer.
constexpr std::size_t kMaxPending = 64 * 1024;

// Writing the 8-byte value 1 makes the eventfd readable; (void)! discards the result.
void SignalFd(int fd) noexcept {
    if (fd < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(fd, &one, sizeof one);
}

ssize_t WriteOut(int fd, const std::byte* data, std::size_t size) {
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE. A pseudo-terminal
    // is not a socket, so it takes the write() path.
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == ENOTSOCK) return ::write(fd, data, size);
    return n;
}

timespec ToTimespec(std::chrono::nanoseconds d) {
    // A release time already passed is clamped to zero so ppoll returns at once; 1.5 s becomes {1,
    // 500000000}.
    if (d.count() < 0) d = std::chrono::nanoseconds(0);
    return timespec{static_cast<time_t>(d.count() / 1'000'000'000),
                    static_cast<long>(d.count() % 1'000'000'000)};
}

}  // namespace

PacedForwarder::PacedForwarder(int src, int dst, const LineOptions& options, int done_fd)
    : src_(src),
      dst_(dst),
      done_fd_(done_fd),
      pacer_(options.baud, options.frame_bits),
      faults_(options.faults),
      burst_faults_(options.burst),
      stop_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      thread_([this] { Run(); }) {}

PacedForwarder::~PacedForwarder() {
    Stop();
}

void PacedForwarder::Stop() noexcept {
    SignalFd(stop_.get());
}

DirectionStats PacedForwarder::Stats() const noexcept {
    return {forwarded_.load(), dropped_.load(), corrupted_.load()};
}

void PacedForwarder::Run() {
    std::deque<std::pair<Clock::time_point, std::byte>> pending;
    std::vector<std::byte> out;
    bool src_open = true;
    bool failed = false;
    while (!failed) {
        const auto now = Clock::now();
        // Every byte whose release time has passed is moved to out, in arrival order.
        while (!pending.empty() && pending.front().first <= now) {
            out.push_back(pending.front().second);
            pending.pop_front();
        }
        if (!out.empty()) {
            const ssize_t n = WriteOut(dst_, out.data(), out.size());
            if (n > 0) {
                forwarded_ += static_cast<std::uint64_t>(n);
                // After a partial write, the unsent tail stays in out for the next POLLOUT.
                out.erase(out.begin(), out.begin() + n);
            } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
                failed = true;
                break;
            }
        }
        // Once the source is closed, the loop ends only after the last pending byte has been
        // written.
        if (!src_open && pending.empty() && out.empty()) break;

        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        fds[count++] = pollfd{stop_.get(), POLLIN, 0};
        // Back-pressure: beyond kMaxPending queued characters, input is left in the source's own
        // buffer. One read can still overshoot by up to 4095.
        const bool want_input = src_open && pending.size() < kMaxPending;
        const nfds_t src_index = count;
        if (want_input) fds[count++] = pollfd{src_, POLLIN, 0};
        if (!out.empty()) fds[count++] = pollfd{dst_, POLLOUT, 0};
        timespec wait{};
        const timespec* timeout = nullptr;
        // The loop sleeps until the next release time only when nothing is waiting to be written;
        // otherwise POLLOUT wakes it. With no timeout it blocks until an fd event.
        if (!pending.empty() && out.empty()) {
            wait = ToTimespec(pending.front().first - Clock::now());
            timeout = &wait;
        }
        if (::ppoll(fds.data(), count, timeout, nullptr) < 0) {
            if (errno == EINTR) continue;
            failed = true;
            break;
        }
        if (fds[0].revents != 0) break;  // stopped
        if (want_input && fds[src_index].revents != 0) {
            std::array<std::byte, 4096> buf;
            const ssize_t n = ::read(src_, buf.data(), buf.size());
            if (n > 0) {
                const auto arrival = Clock::now();
                // The injector is chosen once for each read chunk, so a SetBurst change takes
                // effect from the next read.
                FaultInjector& faults = burst_on_.load() ? burst_faults_ : faults_;
                for (ssize_t i = 0; i < n; ++i) {
                    // A lost character still took its time on the line.
                    const auto release = pacer_.Schedule(arrival);
                    if (auto c = faults.Apply(buf[static_cast<std::size_t>(i)])) {
                        pending.emplace_back(release, *c);
                    }
                }
                // The totals of both injectors are combined; only this thread updates them.
                dropped_ = faults_.dropped() + burst_faults_.dropped();
                corrupted_ = faults_.corrupted() + burst_faults_.corrupted();
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // End of file or a hard read error closes the source, but bytes already queued are
                // still delivered.
                src_open = false;
            }
        }
    }
    ended_ = true;
    SignalFd(done_fd_);
}

}  // namespace qx
