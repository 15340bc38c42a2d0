#include "util/base/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include <linux/futex.h>
#include <sys/syscall.h>

namespace {

constexpr std::size_t kMaxName = 260;
constexpr std::uint32_t kReady = 0x51584D58;  // set once the creator has set up the mutex

struct Shared {
    std::atomic<std::uint32_t> ready;
    pthread_mutex_t mutex;
    std::atomic<std::uint32_t> wake;     // changed by every notify; sleepers wait on it
    std::atomic<std::int32_t> sleepers;  // processes' threads asleep on `wake`
    std::atomic<std::int32_t> users;     // open users that count themselves (under the lock)
    std::atomic<std::uint32_t> removed;  // set when the name was removed by its last user
    std::atomic<std::uint32_t> recovered;  // locks taken over from a holder that died
};

Shared* Region(QXWMutex* lock) noexcept {
    return static_cast<Shared*>(lock->region);
}

int ErrorResult(int err) noexcept {
    return err > 0 ? -err : -1;
}

bool InitMutex(pthread_mutex_t* m) noexcept {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0) return false;
    int rc = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    if (rc == 0) rc = pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    if (rc == 0) rc = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    if (rc == 0) rc = pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
    return rc == 0;
}

// Waits briefly for a creator in another process to finish setting up the region.
bool WaitReady(int fd, Shared** out) noexcept {
    for (int i = 0; i < 200; ++i) {
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(Shared))) {
            void* p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p == MAP_FAILED) return false;
            auto* s = static_cast<Shared*>(p);
            for (int j = 0; j < 200 && s->ready.load(std::memory_order_acquire) != kReady; ++j) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            if (s->ready.load(std::memory_order_acquire) == kReady) {
                *out = s;
                return true;
            }
            munmap(p, sizeof(Shared));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The lock name with "\" replaced by "." (the documented naming rule).
std::string LockName(std::string_view name) {
    std::string s(name.substr(0, kMaxName));
    for (char& c : s) {
        if (c == '\\') c = '.';
    }
    return s;
}

}  // namespace

namespace qx {

std::string NamedMutexObjectName(std::string_view name) {
    // A shared-memory name is one path element: "/" and "%" are escaped, and a
    // name that would be too long is replaced by a prefix plus a hash of the whole.
    const std::string lock = LockName(name);
    std::string obj = "/qxw.";
    for (char c : lock) {
        if (c == '/') {
            obj += "%2F";
        } else if (c == '%') {
            obj += "%25";
        } else {
            obj += c;
        }
    }
    if (obj.size() > 200) {
        char hash[24];
        std::snprintf(hash, sizeof hash, ".%016zx", std::hash<std::string>{}(obj));
        obj = obj.substr(0, 180) + hash;
    }
    return obj;
}

}  // namespace qx

int QXWMutexOpen(QXWMutex* lock, int create, const char* name) noexcept {
    if (lock == nullptr || name == nullptr || *name == '\0') return -1;
    if (lock->open) QXWMutexClose(lock);
    std::string obj;
    try {
        obj = qx::NamedMutexObjectName(name);
    } catch (...) {
        return -1;
    }
    Shared* shared = nullptr;
    int fd = create ? shm_open(obj.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600) : -1;
    if (fd >= 0) {
        void* p = MAP_FAILED;
        if (ftruncate(fd, sizeof(Shared)) == 0) {
            p = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        }
        if (p == MAP_FAILED || !InitMutex(&static_cast<Shared*>(p)->mutex)) {
            if (p != MAP_FAILED) munmap(p, sizeof(Shared));
            close(fd);
            shm_unlink(obj.c_str());
            return -1;
        }
        shared = static_cast<Shared*>(p);
        shared->ready.store(kReady, std::memory_order_release);
    } else {
        if (create && errno != EEXIST) return -1;
        fd = shm_open(obj.c_str(), O_RDWR | O_CLOEXEC, 0);
        if (fd < 0) return -1;
        if (!WaitReady(fd, &shared)) {
            close(fd);
            return -1;
        }
    }
    close(fd);
    lock->region = shared;
    lock->open = 1;
    return 0;
}

int QXWMutexWait(QXWMutex* lock, int flags, int ms) noexcept {
    if (lock == nullptr || !lock->open) return -9;
    pthread_mutex_t* m = &Region(lock)->mutex;
    int rc;
    if (flags & 1) {
        rc = pthread_mutex_trylock(m);
    } else if (ms <= 0) {
        rc = pthread_mutex_lock(m);
    } else {
        // ThreadSanitizer does not intercept pthread_mutex_clocklock and then
        // reports false unlocks; under it fall back to the realtime form.
#if defined(__SANITIZE_THREAD__)
        constexpr clockid_t kClock = CLOCK_REALTIME;
#else
        constexpr clockid_t kClock = CLOCK_MONOTONIC;
#endif
        timespec until{};
        clock_gettime(kClock, &until);
        until.tv_sec += ms / 1000;
        until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }
#if defined(__SANITIZE_THREAD__)
        // Its timedlock does not record a lock taken over from a dead holder
        // (EOWNERDEAD) either; trylock does, so a dead holder is looked for first.
        rc = pthread_mutex_trylock(m);
        if (rc == EBUSY) rc = pthread_mutex_timedlock(m, &until);
#else
        rc = pthread_mutex_clocklock(m, kClock, &until);
#endif
    }
    if (rc == EOWNERDEAD) {
        // The holder died: whatever it guarded is taken over as it stands.
        rc = pthread_mutex_consistent(m);
        if (rc == 0) ++Region(lock)->recovered;
    }
    return rc == 0 ? 0 : ErrorResult(rc);
}

int QXWMutexRelease(QXWMutex* lock) noexcept {
    if (lock == nullptr || !lock->open) return -9;
    const int rc = pthread_mutex_unlock(&Region(lock)->mutex);
    return rc == 0 ? 0 : ErrorResult(rc);
}

int QXWMutexClose(QXWMutex* lock) noexcept {
    if (lock == nullptr || !lock->open) return -9;
    munmap(lock->region, sizeof(Shared));
    lock->region = nullptr;
    lock->open = 0;
    return 0;
}

int QXWMutexRemove(const char* name) noexcept {
    if (name == nullptr) return -1;
    try {
        return shm_unlink(qx::NamedMutexObjectName(name).c_str()) == 0 ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

namespace qx {

std::uint32_t NamedMutexWakeSnapshot(QXWMutex& lock) noexcept {
    return lock.open ? Region(&lock)->wake.load(std::memory_order_acquire) : 0;
}

void NamedMutexSleep(QXWMutex& lock, std::uint32_t seen,
                     std::chrono::steady_clock::time_point deadline) noexcept {
    if (!lock.open) return;
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
    timespec rel{};
    rel.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
    rel.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    Shared* s = Region(&lock);
    s->sleepers.fetch_add(1, std::memory_order_seq_cst);
    // Not the private form: the word lies in a mapping shared between processes.
    (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&s->wake), FUTEX_WAIT, seen, &rel,
                    nullptr, 0);
    s->sleepers.fetch_sub(1, std::memory_order_relaxed);
}

void NamedMutexNotify(QXWMutex& lock) noexcept {
    if (!lock.open) return;
    Shared* s = Region(&lock);
    s->wake.fetch_add(1, std::memory_order_seq_cst);
    if (s->sleepers.load(std::memory_order_seq_cst) > 0) {
        (void)::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&s->wake), FUTEX_WAKE, INT32_MAX,
                        nullptr, nullptr, 0);
    }
}

int NamedMutexUsers(QXWMutex& lock, int delta) noexcept {
    if (!lock.open) return 0;
    return Region(&lock)->users.fetch_add(delta) + delta;
}

bool NamedMutexRemoved(QXWMutex& lock) noexcept {
    return lock.open && Region(&lock)->removed.load() != 0;
}

void NamedMutexMarkRemoved(QXWMutex& lock) noexcept {
    if (lock.open) Region(&lock)->removed.store(1);
}

std::uint32_t NamedMutexRecovered(QXWMutex& lock) noexcept {
    return lock.open ? Region(&lock)->recovered.load() : 0;
}

}  // namespace qx
