// Small helpers shared by the socket calls. Not part of the public API.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "util/base/sys_result.h"

namespace qx {

// The last system failure, kept as errno (code -1 when errno is not set).
inline SysResult SysError() noexcept {
    return SysResult::LastError();
}

// What the QXN calls return for an internal result: the count or code as it
// is, a system error as its errno negated. The only place where the two
// kinds meet in one int.
[[nodiscard]] constexpr int NetReturn(SysResult r) noexcept {
    return r.Negated();
}

// QXNResolve with a typed result: the port on success.
SysResult ResolveAddress(int flags, const char* host, int port, const char* service, int kind,
                         sockaddr_storage* addr, socklen_t* length, int* family, int* type,
                         int* protocol) noexcept;

// Copies src into dst of size bytes, cut and always terminated (no-op for size <= 0).
void CopyText(char* dst, int size, const char* src) noexcept;

// A socket number that is never 0 (0 means "no socket" in the blocks).
int NonZeroFd(int fd) noexcept;

SysResult SetBlocking(int fd, bool blocking) noexcept;

// poll() that restarts after EINTR with the time left; timeout_ms < 0 waits
// without limit. Returns the poll result or -1 with errno.
int PollRestart(pollfd* fds, nfds_t n, int timeout_ms) noexcept;

// Family bits (0x4, 0x8, 0xC, 0) to the address family.
int FamilyOf(int flags) noexcept;

}  // namespace qx
