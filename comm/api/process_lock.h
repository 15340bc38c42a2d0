// The process lock of an application's block: the application makes its
// control requests one at a time under it. It is not re-entrant and exists
// from the open to the close: a block that is not open has none to give.
#pragma once

#include "comm/block/acb_types.h"

// Takes the lock. Returns 0, -1 when the caller holds it already, -9 when the
// block has no lock (not open, or closed meanwhile), -22 for a null block.
int QXSCommLockProcess(qx::acb* a) noexcept;
// Releases the lock taken by QXSCommLockProcess. Returns 0, -9 or -22.
int QXSCommUnlockProcess(qx::acb* a) noexcept;

namespace qx {

// Holds the process lock of a block for its own life, when it could be had.
class ProcessLockHold {
  public:
    explicit ProcessLockHold(acb* a) noexcept : a_(a), held_(QXSCommLockProcess(a) == 0) {}
    ProcessLockHold(const ProcessLockHold&) = delete;
    ProcessLockHold& operator=(const ProcessLockHold&) = delete;
    ~ProcessLockHold() {
        if (held_) (void)QXSCommUnlockProcess(a_);
    }
    [[nodiscard]] bool Held() const noexcept { return held_; }

  private:
    acb* a_;
    bool held_;
};

}  // namespace qx
