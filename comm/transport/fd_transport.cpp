/*
 * Implements reads, writes and waits on a non-blocking descriptor whose poll() also watches two
 * eventfds: wake_ ends one Read or WaitReadable for Interrupt(), and closer_ ends every call for
 * Close(). Read, Write and WaitReadable hold io_mutex_ shared. Close() sets closed_, signals
 * closer_ and then takes the mutex exclusively, so ReleaseLine() runs only after all of them have
 * left. Subclasses supply the single system read and write, and may ask for a brief watch of the
 * line after recent traffic.
 */
#include "comm/transport/fd_transport.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "util/base/brief_watch.h"
#include "util/base/result.h"
#include "util/serial/fd_wait.h"

namespace qx {

namespace {

void Signal(int efd) noexcept {
    // Adds one to the eventfd counter, which keeps the descriptor readable until it is drained.
    const std::uint64_t one = 1;
    (void)!::write(efd, &one, sizeof one);
}

void Drain(int efd) noexcept {
    // One read takes the whole counter, so any number of Signal calls is consumed at once; this is
    // why wake-ups do not queue.
    std::uint64_t value = 0;
    (void)!::read(efd, &value, sizeof value);
}

// A peer's answer within one exchange (EOT after ENQ, ACK after a block) is
// usually microseconds away: a read soon after traffic watches the line briefly
// before it sleeps. An idle line is never watched.
constexpr std::int64_t kRecentTrafficNs = 2'000'000;

std::int64_t NowNs() noexcept {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A peer that went away is the layer's own code; any other failure stays a
// system error.
SysResult LineError(int err) noexcept {
    return (err == EPIPE || err == ECONNRESET) ? SysResult::Code(kPeerClosed)
                                               : SysResult::Errno(err);
}

SysResult CountOf(std::size_t n) noexcept {
    return SysResult::Count(static_cast<int>(n));
}

}  // namespace

// Both eventfds are non-blocking and close-on-exec; if either cannot be made, Valid() reports
// false.
FdTransport::FdTransport(int fd)
    : fd_(fd),
      wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      closer_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

FdTransport::~FdTransport() = default;

bool FdTransport::IsOpen() const noexcept {
    return !closed_.load();
}

void FdTransport::Interrupt() noexcept {
    // The flag is stored before the signal, so a Read that has not yet reached poll() skips its
    // direct first read and still ends on the wake-up.
    wake_pending_.store(true, std::memory_order_release);
    if (wake_) Signal(wake_.get());
}

void FdTransport::Close() noexcept {
    // Only the first call signals and releases; later calls return at once.
    if (closed_.exchange(true)) return;
    if (closer_) Signal(closer_.get());
    std::unique_lock lock(io_mutex_);  // waits until woken readers and writers left
    ReleaseLine();
    fd_ = -1;
}

void FdTransport::NoteTraffic() noexcept {
    last_traffic_ns_.store(NowNs(), std::memory_order_relaxed);
}

ssize_t FdTransport::WatchForBytes(std::byte* data, std::size_t size) {
    // More than 2 ms since the last byte moved means no watch: the read reports empty at once.
    if (NowNs() - last_traffic_ns_.load(std::memory_order_relaxed) > kRecentTrafficNs) {
        errno = EAGAIN;
        return -1;
    }
    ssize_t n = -1;
    int error = EAGAIN;
    (void)WatchBriefly([&] {
        // A pending wake-up or a close stops the watch with n at -1 and errno EAGAIN, so Read goes
        // on to poll(), which reports it.
        if (wake_pending_.load(std::memory_order_acquire) || closed_.load()) return true;
        n = ReadSome(fd_, data, size);
        error = n < 0 ? errno : 0;
        return n != -1 || (error != EAGAIN && error != EWOULDBLOCK && error != EINTR);
    });
    // errno is restored from the last read attempt, since the watch itself may change it.
    errno = error;
    return n;
}

SysResult FdTransport::Read(std::span<std::byte> buffer, std::chrono::milliseconds gap) {
    if (closed_) return SysResult::Code(kNotOpen);
    std::shared_lock lock(io_mutex_);
    // Checked again under the lock, since Close() may have finished between the first check and
    // taking the lock.
    if (closed_ || fd_ < 0) return SysResult::Code(kNotOpen);
    std::size_t count = 0;
    // Bytes already waiting are taken without a poll() unless a wake-up is pending
    // (it must end this read); only a read that finds the line empty waits.
    bool tryFirst = !wake_pending_.load(std::memory_order_acquire);
    while (count < buffer.size()) {
        if (tryFirst) {
            tryFirst = false;
            ssize_t n = ReadSome(fd_, buffer.data(), buffer.size());
            // The watch runs only for a positive gap on a line that asks for it, and only after
            // the direct read found nothing.
            if (n < 0 && errno == EAGAIN && gap.count() > 0 && WatchBeforeWait()) {
                n = WatchForBytes(buffer.data(), buffer.size());
            }
            if (n > 0) {
                count = static_cast<std::size_t>(n);
                continue;
            }
            // Anything else (an empty tty also reads 0) is judged after the poll.
        }
        // Each wait gets the whole gap, so gap bounds the silence between chunks, not the total
        // time; a timeout returns what was read so far, 0 included.
        const auto wait = WaitFd(fd_, POLLIN, gap, {closer_.get(), wake_.get()});
        if (wait.result == FdWaitResult::kTimeout) break;
        if (wait.result == FdWaitResult::kError)
            return count > 0 ? CountOf(count) : SysResult::LastError();
        if (wait.result == FdWaitResult::kWoken) {
            if (count > 0) break;  // the wake-up stays pending for the next Read
            // Index 0 is closer_, which means Close() is under way.
            if (wait.wake_index == 0) return SysResult::Code(kNotOpen);
            wake_pending_.store(false, std::memory_order_relaxed);
            Drain(wake_.get());
            return SysResult::Code(kClosing);
        }
        const ssize_t n = ReadSome(fd_, buffer.data() + count, buffer.size() - count);
        if (n > 0) {
            count += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return count > 0 ? CountOf(count) : SysResult::Code(kPeerClosed);
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return count > 0 ? CountOf(count) : LineError(errno);
        }
    }
    // Only reads that moved bytes renew the watch window.
    if (count > 0) NoteTraffic();
    return CountOf(count);
}

SysResult FdTransport::WaitReadable(std::chrono::milliseconds gap) {
    if (closed_) return SysResult::Code(kNotOpen);
    std::shared_lock lock(io_mutex_);
    if (closed_ || fd_ < 0) return SysResult::Code(kNotOpen);
    const auto wait = WaitFd(fd_, POLLIN, gap, {closer_.get(), wake_.get()});
    switch (wait.result) {
        case FdWaitResult::kReady:
            return SysResult::Count(1);
        case FdWaitResult::kTimeout:
            return SysResult::Count(0);
        case FdWaitResult::kError:
            return SysResult::LastError();
        case FdWaitResult::kWoken:
            break;
    }
    if (wait.wake_index == 0) return SysResult::Code(kNotOpen);
    wake_pending_.store(false, std::memory_order_relaxed);
    Drain(wake_.get());
    return SysResult::Code(kClosing);
}

SysResult FdTransport::Write(std::span<const std::byte> data) {
    if (closed_) return SysResult::Code(kNotOpen);
    std::shared_lock lock(io_mutex_);
    if (closed_ || fd_ < 0) return SysResult::Code(kNotOpen);
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = WriteSome(fd_, data.data() + done, data.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return LineError(errno);
        // Only closer_ is watched, so Interrupt() never cuts a write short; the wait has no time
        // limit.
        const auto wait = WaitFd(fd_, POLLOUT, std::chrono::milliseconds(-1), {closer_.get()});
        if (wait.result == FdWaitResult::kWoken) return SysResult::Code(kNotOpen);
        if (wait.result == FdWaitResult::kError) return SysResult::LastError();
    }
    NoteTraffic();
    return CountOf(done);
}

}  // namespace qx
