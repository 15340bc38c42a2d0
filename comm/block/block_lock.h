// A non-re-entrant in-process lock that a block owns by value: zero until Init(),
// deleted by its destructor.
#pragma once

#include "util/base/lock.h"

namespace qx {

class BlockLock {
  public:
    BlockLock() noexcept = default;
    BlockLock(const BlockLock&) = delete;
    BlockLock& operator=(const BlockLock&) = delete;
    ~BlockLock() { Delete(); }

    // (Re-)creates the lock. Returns 0 or -1.
    int Init() noexcept { return QXWLockReinit(&lock_); }
    void Delete() noexcept {
        if (lock_.init != 0) QXWLockDelete(&lock_);
    }
    bool Ready() const noexcept { return lock_.init != 0; }
    QXWLock& get() noexcept { return lock_; }

  private:
    QXWLock lock_{};
};

}  // namespace qx
