// In-process locks and the process-wide multi-thread switch.
#pragma once

#include <pthread.h>

// An in-process lock; not re-entrant: entering it again from the thread that
// holds it fails with -1 instead of deadlocking. Plain data: a zero-filled
// object is a valid "not initialised" lock, so it may live in blocks that are
// cleared with memset.
struct QXWLock {
    pthread_mutex_t mutex;
    int init;
};

// Each returns 0 on success.
int QXWLockInit(QXWLock* lock) noexcept;    // -22 on a null lock, -1 on failure
int QXWLockDelete(QXWLock* lock) noexcept;  // -9 when not initialised
// Deletes the lock when it is initialised, then initialises it again.
int QXWLockReinit(QXWLock* lock) noexcept;
// flags bit 0: only try; -1 when another thread holds the lock (or, without
// bit 0, when the caller holds it already). -9 when not initialised.
int QXWLockEnter(QXWLock* lock, int flags) noexcept;
int QXWLockLeave(QXWLock* lock) noexcept;  // -9 when not initialised

// Process-wide multi-thread switch: off at start, switched on by the library's
// open calls. Decides whether trace files are opened with serialised writing.
void QXWSetMultiThread(bool on) noexcept;
bool QXWIsMultiThread() noexcept;

namespace qx {

// Holds a QXWLock for one scope. Entering can fail (a lock not initialised,
// or already held by this thread): every user checks Held() and gives up the
// guarded work with its own error result.
class LockGuard {
  public:
    explicit LockGuard(QXWLock& lock) noexcept : lock_(lock), held_(QXWLockEnter(&lock, 0) == 0) {}
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;
    ~LockGuard() {
        if (held_) QXWLockLeave(&lock_);
    }
    [[nodiscard]] bool Held() const noexcept { return held_; }
    explicit operator bool() const noexcept { return held_; }

  private:
    QXWLock& lock_;
    bool held_;
};

}  // namespace qx
