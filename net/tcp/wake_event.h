// A wake-up signal that poll() can wait on next to a socket, so that a thread
// blocked in a receive or accept ends at once on a stop request.
#pragma once

#include "util/base/sys_result.h"

namespace qx {

// Owns an eventfd. Signal() is sticky until Clear(); safe from any thread.
class WakeEvent {
  public:
    WakeEvent() noexcept;
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    bool Valid() const noexcept { return fd_ >= 0; }
    int Fd() const noexcept { return fd_; }
    void Signal() const noexcept;
    void Clear() const noexcept;
    bool IsSignalled() const noexcept;

  private:
    int fd_ = -1;
};

// Waits until fd is readable, the wake event is signalled (wake may be null)
// or timeout_ms runs out (< 0: without limit). Returns 0 readable, code -4
// woken, code -138 time limit, or the errno of a failed wait. Restarts after
// EINTR with the time left.
SysResult WaitReadable(int fd, const WakeEvent* wake, int timeout_ms) noexcept;

}  // namespace qx
