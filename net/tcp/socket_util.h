// Small helpers shared by the socket calls. Not part of the public API.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qx {

// The negated errno of the last failure, -1 when there is none.
inline int SysError() noexcept {
    return errno > 0 ? -errno : -1;
}

// Copies src into dst of size bytes, cut and always terminated (no-op for size <= 0).
void CopyText(char* dst, int size, const char* src) noexcept;

// A socket number that is never 0 (0 means "no socket" in the blocks).
int NonZeroFd(int fd) noexcept;

int SetBlocking(int fd, bool blocking) noexcept;

// poll() that restarts after EINTR with the time left; timeout_ms < 0 waits
// without limit. Returns the poll result or -1 with errno.
int PollRestart(pollfd* fds, nfds_t n, int timeout_ms) noexcept;

// Family bits (0x4, 0x8, 0xC, 0) to the address family.
int FamilyOf(int flags) noexcept;

}  // namespace qx
