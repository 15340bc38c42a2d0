/*
 * Implements a wake event on a non-blocking eventfd. Signal adds 1 to its counter, which makes it
 * readable until Clear reads the counter back to 0. Clear on an unsignalled event returns at once.
 * WaitReadable polls a descriptor and the event together, so either one ends the wait.
 */
#include "net/tcp/wake_event.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "net/tcp/socket_util.h"
#include "util/base/result.h"

namespace qx {

WakeEvent::WakeEvent() noexcept : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) close(fd_);
}

void WakeEvent::Signal() const noexcept {
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
}

void WakeEvent::Clear() const noexcept {
    std::uint64_t value = 0;
    [[maybe_unused]] const ssize_t n = read(fd_, &value, sizeof value);
}

bool WakeEvent::IsSignalled() const noexcept {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
}

SysResult WaitReadable(int fd, const WakeEvent* wake, int timeout_ms) noexcept {
    pollfd fds[2] = {{fd, POLLIN, 0}, {wake != nullptr ? wake->Fd() : -1, POLLIN, 0}};
    // With no wake event, only the first entry is polled.
    const int rc = PollRestart(fds, wake != nullptr ? 2 : 1, timeout_ms);
    if (rc < 0) return SysError();
    // A signalled event is checked before both the time limit and readability, so it wins even
    // when data is waiting.
    if (wake != nullptr && (fds[1].revents & POLLIN)) return SysResult::Code(kTerminate);
    if (rc == 0) return SysResult::Code(kTimeLimit);
    return {};
}

}  // namespace qx
