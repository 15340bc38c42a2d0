// Small helpers shared by the socket calls. Not part of the public API.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qx {

// Owns a descriptor until released.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) noexcept : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) close(fd_);
    }
    int get() const noexcept { return fd_; }
    int release() noexcept {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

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
