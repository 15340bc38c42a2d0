/*
 * Provides helpers for the socket calls. They copy text with a bound, keep socket numbers off 0,
 * switch O_NONBLOCK, restart poll after EINTR against a fixed deadline, and map family bits to
 * address families.
 */
#include "net/tcp/socket_util.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "net/tcp/socket.h"

namespace qx {

void CopyText(char* dst, int size, const char* src) noexcept {
    if (dst == nullptr || size <= 0) return;
    if (src == nullptr) src = "";
    // The length is capped at size - 1, so the terminator always fits. For example, size 4 with
    // "hello" gives "hel".
    const std::size_t n = strnlen(src, static_cast<std::size_t>(size - 1));
    std::memmove(dst, src, n);
    dst[n] = '\0';
}

int NonZeroFd(int fd) noexcept {
    if (fd != 0) return fd;
    // Descriptor 0 is duplicated to the lowest free number from 1, with close-on-exec set, and 0
    // is closed either way. A failed duplicate returns -1.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
    close(fd);
    return moved;
}

SysResult SetBlocking(int fd, bool blocking) noexcept {
    const int fl = fcntl(fd, F_GETFL);
    if (fl < 0) return SysError();
    const int want = blocking ? (fl & ~O_NONBLOCK) : (fl | O_NONBLOCK);
    // fcntl is not called again when the mode is already the wanted one.
    if (want != fl && fcntl(fd, F_SETFL, want) < 0) return SysError();
    return {};
}

int PollRestart(pollfd* fds, nfds_t n, int timeout_ms) noexcept {
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once. After EINTR, the wait becomes the time left rounded up: 100 ms
    // with 40 ms gone waits 60 ms. Once the deadline has passed, the wait is 0. A negative timeout
    // keeps waiting without limit.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    int wait = timeout_ms;
    for (;;) {
        const int rc = poll(fds, n, wait);
        if (rc >= 0 || errno != EINTR) return rc;
        if (timeout_ms >= 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
    }
}

int FamilyOf(int flags) noexcept {
    switch (flags & kNetFamilyMask) {
        case kNetIPv4:
            return AF_INET;
        case kNetIPv6:
            return AF_INET6;
        case kNetLocal:
            return AF_UNIX;
        default:
            return AF_UNSPEC;
    }
}

}  // namespace qx
