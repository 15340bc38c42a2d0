/*
 * Backs QXWLock with an error-checking pthread mutex and keeps the process-wide multi-thread
 * switch in an atomic flag. The init field gates each call: on a lock not initialised they return
 * -9 without touching the mutex.
 */
#include "util/base/lock.h"

#include <atomic>
#include <cerrno>

namespace {
std::atomic<bool> g_multi_thread{false};
}  // namespace

int QXWLockInit(QXWLock* lock) noexcept {
    if (lock == nullptr) return -22;
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return -1;
    // With the error-checking type, relocking by the holder returns EDEADLK and an unlock by a
    // thread that does not hold the lock fails, both mapped to -1.
    int rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    if (rc == 0) rc = pthread_mutex_init(&lock->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0) return -1;
    // Set only after pthread_mutex_init succeeds, so a failed init leaves the lock unusable with
    // -9.
    lock->init = 1;
    return 0;
}

int QXWLockDelete(QXWLock* lock) noexcept {
    if (lock == nullptr || !lock->init) return -9;
    pthread_mutex_destroy(&lock->mutex);
    lock->init = 0;
    return 0;
}

int QXWLockReinit(QXWLock* lock) noexcept {
    if (lock == nullptr) return -22;
    if (lock->init) QXWLockDelete(lock);
    return QXWLockInit(lock);
}

int QXWLockEnter(QXWLock* lock, int flags) noexcept {
    if (lock == nullptr || !lock->init) return -9;
    // A busy lock makes trylock return EBUSY, reported as -1.
    if (flags & 1) return pthread_mutex_trylock(&lock->mutex) == 0 ? 0 : -1;
    return pthread_mutex_lock(&lock->mutex) == 0 ? 0 : -1;
}

int QXWLockLeave(QXWLock* lock) noexcept {
    if (lock == nullptr || !lock->init) return -9;
    return pthread_mutex_unlock(&lock->mutex) == 0 ? 0 : -1;
}

void QXWSetMultiThread(bool on) noexcept {
    g_multi_thread.store(on);
}

bool QXWIsMultiThread() noexcept {
    return g_multi_thread.load();
}
