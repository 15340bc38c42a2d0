// Named locks shared between processes: a robust, process-shared mutex in POSIX
// shared memory, so a lock whose holder dies is recovered by the next waiter.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// Plain data: a zero-filled object is a closed lock.
struct QXWMutex {
    void* region;  // mapping of the shared lock
    int open;
};

// Opens the named lock; every "\" in name becomes "." (at most 260 characters).
// With create set the lock is created when it does not exist. Returns 0 or -1.
int QXWMutexOpen(QXWMutex* lock, int create, const char* name) noexcept;
// flags bit 0: only try. ms: time limit, 0 = without limit. The lock is re-entrant
// for its holding thread. Returns 0, or the negated system error (-1 when there is
// none) on time-out or failure (-110 on time-out); -9 when not open.
int QXWMutexWait(QXWMutex* lock, int flags, int ms) noexcept;
int QXWMutexRelease(QXWMutex* lock) noexcept;  // 0, -9 when not open
int QXWMutexClose(QXWMutex* lock) noexcept;    // 0, -9 when not open
// Removes the system object behind a name (lock holders keep their mapping).
// Named locks otherwise outlive the processes that use them. Returns 0 or -1.
int QXWMutexRemove(const char* name) noexcept;

namespace qx {

// The shared-memory object name used for a lock name (for diagnostics and tests).
std::string NamedMutexObjectName(std::string_view name);

// A wake-up word beside the lock, for waiters in any process that opened the
// name: take a snapshot, check the guarded state, and sleep only while the
// word still equals the snapshot; a notify in between ends the sleep at once.
std::uint32_t NamedMutexWakeSnapshot(QXWMutex& lock) noexcept;
void NamedMutexSleep(QXWMutex& lock, std::uint32_t seen,
                     std::chrono::steady_clock::time_point deadline) noexcept;
void NamedMutexNotify(QXWMutex& lock) noexcept;

// Count of the users that registered on the name (callers hold the lock);
// adds delta and returns the new count.
int NamedMutexUsers(QXWMutex& lock, int delta) noexcept;
// The last user removed the name: a holder of this mapping must open it anew.
bool NamedMutexRemoved(QXWMutex& lock) noexcept;
void NamedMutexMarkRemoved(QXWMutex& lock) noexcept;
// How often the lock was taken over from a holder that died.
std::uint32_t NamedMutexRecovered(QXWMutex& lock) noexcept;

// Owns an open named lock; closes it on destruction.
class NamedMutex {
  public:
    NamedMutex() noexcept = default;
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;
    ~NamedMutex() { Close(); }

    [[nodiscard]] int Open(const std::string& name, bool create) noexcept {
        Close();
        return QXWMutexOpen(&m_, create ? 1 : 0, name.c_str());
    }
    [[nodiscard]] int Wait(int flags, int ms) noexcept { return QXWMutexWait(&m_, flags, ms); }
    int Release() noexcept { return QXWMutexRelease(&m_); }
    void Close() noexcept {
        if (m_.open) QXWMutexClose(&m_);
    }
    [[nodiscard]] bool IsOpen() const noexcept { return m_.open != 0; }
    QXWMutex* Raw() noexcept { return &m_; }

  private:
    QXWMutex m_{};
};

// Holds a named lock for one scope when it could be taken within the time limit.
class NamedMutexGuard {
  public:
    NamedMutexGuard(QXWMutex& m, int ms) noexcept : m_(m), rc_(QXWMutexWait(&m, 0, ms)) {}
    NamedMutexGuard(const NamedMutexGuard&) = delete;
    NamedMutexGuard& operator=(const NamedMutexGuard&) = delete;
    ~NamedMutexGuard() {
        if (rc_ == 0) QXWMutexRelease(&m_);
    }
    [[nodiscard]] bool Held() const noexcept { return rc_ == 0; }
    [[nodiscard]] int Result() const noexcept { return rc_; }

  private:
    QXWMutex& m_;
    int rc_;
};

}  // namespace qx
