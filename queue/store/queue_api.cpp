#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "queue/store/queue.h"
#include "queue/store/queue_ring.h"
#include "queue/store/queue_store.h"
#include "util/base/brief_watch.h"
#include "util/base/named_mutex.h"
#include "util/base/result.h"

namespace qx {

QueueObject::QueueObject() noexcept = default;
QueueObject::~QueueObject() {
    QXQClose(this);
}

bool QueueObject::IsOpen() const noexcept {
    return store != nullptr;
}

int RemoveQueueStore(int flags, const char* name) noexcept {
    if (name == nullptr || *name == '\0') return kInvalid;
    try {
        const int kind = flags & kQueStoreMask;
        if (kind == kQueStoreInProcess) return kOk;
        int rc = kOk;
        if (kind == kQueStoreShared) {
            if (shm_unlink(SharedStoreName(name).c_str()) != 0) rc = kNotFound;
        } else if (unlink(name) != 0) {
            rc = kNotFound;
        }
        QXWMutexRemove(name);
        return rc;
    } catch (...) {
        return kNoMemory;
    }
}

namespace {

// Runs op on the store under the queue's locks: the object's mutex always
// (the whole lock of an in-process store), the named lock of other stores.
// Callers hold q.mu.
template <class Op>
int Locked(QueueObject& q, Op op) noexcept {
    QueueStore& s = *q.store;
    s.Lock();
    const int rc = op(s);
    s.Unlock();
    return rc;
}

// Wakes the waiters of a named store in every process. Callers hold q.mu.
void NotifyOthers(QueueObject& q) noexcept {
    if (QXWMutex* named = q.store->NamedLock()) NamedMutexNotify(*named);
}

void Clear(QueueObject& q) noexcept {
    q.store.reset();
    q.hdr = {};
    q.wst = {};
    q.rst = {};
    q.slh = {};
    q.name.clear();
    q.flags = 0;
    q.size = 0;
    q.count = 0;
    q.puts = 0;
    q.gets = 0;
    q.stop = false;
}

}  // namespace
}  // namespace qx

using namespace qx;

int QXQOpen(QueueObject* q, int flags, const char* name, int size, int count) noexcept {
    if (q == nullptr) return kInvalid;
    if (q->IsOpen()) QXQClose(q);
    const int kind = flags & kQueStoreMask;
    if (name == nullptr) name = "";
    const std::size_t name_len = std::strlen(name);
    if (name_len > kQueNameMax || (name_len == 0 && kind != kQueStoreInProcess)) return kInvalid;
    if (size > kQueMaxRecordSize) size = kQueMaxRecordSize;
    // Side buffers are process memory, so a shared store cannot hold them.
    if (kind == kQueStoreShared && (flags & kQueSideStore)) return kInvalid;

    std::unique_lock lk(q->mu);
    int rc;
    try {
        q->name.assign(name, name_len);
    } catch (...) {
        return kNoMemory;
    }
    q->flags = flags;
    std::unique_ptr<QueueStore> store;
    try {
        if (kind == kQueStoreInProcess) {
            rc = OpenInProcessStore(*q, size, count, store);
        } else if (kind == kQueStoreShared) {
            rc = OpenSharedStore(*q, size, count, store);
        } else {
            rc = OpenFileStore(*q, size, count, store);
        }
    } catch (...) {
        rc = kNoMemory;
    }
    if (rc != 0) {
        Clear(*q);
        return rc;
    }
    q->hdr = {};
    q->hdr.size = q->size;
    q->hdr.count = q->count;
    q->wst.slot = q->rst.slot = -1;
    q->store = std::move(store);
    return kOk;
}

int QXQPut(QueueObject* q, int flags, const void* record, int length) noexcept {
    if (q == nullptr) return kInvalid;
    if (length < 0 || (record == nullptr && length > 0)) return kInvalid;
    int rc;
    {
        std::unique_lock lk(q->mu);
        if (!q->IsOpen()) return kNotOpen;
        rc = Locked(*q, [&](QueueStore& s) {
            return RingPut(*q, s, flags, static_cast<const std::byte*>(record), length);
        });
        if (rc >= 0) {
            ++q->puts;
            NotifyOthers(*q);
        }
    }
    if (rc >= 0) {
        q->wake.Wake();
        q->cv.notify_all();
    }
    return rc;
}

int QXQGet(QueueObject* q, int flags, void* buffer, int size, QueueSlotHeader* slot) noexcept {
    if (q == nullptr) return kInvalid;
    if (size < 0 || (buffer == nullptr && size > 0)) return kInvalid;
    int rc;
    {
        std::unique_lock lk(q->mu);
        if (!q->IsOpen()) return kNotOpen;
        rc = Locked(*q, [&](QueueStore& s) {
            return RingGet(*q, s, flags, static_cast<std::byte*>(buffer), size, slot);
        });
        // A producer in another process may wait for room.
        if (rc >= 0) NotifyOthers(*q);
    }
    if (rc >= 0) {
        q->gets.fetch_add(1, std::memory_order_relaxed);
        q->room.Wake();
    }
    return rc;
}

int QXQClose(QueueObject* q) noexcept {
    if (q == nullptr) return kInvalid;
    std::unique_lock lk(q->mu);
    if (!q->IsOpen()) return kNotOpen;
    // Waiters hold a reference to the object: let them leave before tearing down.
    q->stop = true;
    q->wake.Wake();
    q->room.Wake();
    q->cv.notify_all();
    NotifyOthers(*q);
    q->cv.wait(lk, [q] { return q->waiters == 0; });
    q->store->Leave();
    Clear(*q);
    return kOk;
}

namespace {

void WatchForPut(const QueueObject& q, std::uint64_t seen) noexcept {
    (void)WatchBriefly(
        [&] { return q.puts.load(std::memory_order_relaxed) != seen || q.stop.load(); });
}

}  // namespace

int QXQWait(QueueObject* q, int timeout_ms) noexcept {
    if (q == nullptr) return kInvalid;
    std::unique_lock lk(q->mu);
    if (!q->IsOpen()) return kNotOpen;
    const bool in_process = (q->flags & kQueStoreMask) == kQueStoreInProcess;
    auto unread = [&] {
        return Locked(*q, [&](QueueStore& s) { return RingHasUnread(*q, s); }) != 0;
    };
    if (q->stop) return kTerminate;
    if (unread()) return kOk;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    const std::uint64_t seen = q->puts;
    if (in_process && timeout_ms > 0) {
        // A record is often put within microseconds of the wait (an answer on
        // its way): watch the counter briefly before sleeping, since waking a
        // sleeping thread on another core costs far more than this.
        lk.unlock();
        WatchForPut(*q, seen);
        lk.lock();
        if (q->stop) return kTerminate;
        if (unread()) return kOk;
    }
    ++q->waiters;
    if (in_process) {
        // Sleep on the wake word: a put changes it after it has left the lock.
        // The word is read before the look at the queue, so a put between the
        // look and the sleep ends the sleep at once.
        for (;;) {
            const std::uint32_t word = q->wake.Snapshot();
            if (q->stop || unread() || std::chrono::steady_clock::now() >= deadline) break;
            lk.unlock();
            q->wake.Wait(word, deadline);
            lk.lock();
        }
    } else {
        // A named store's puts, from any process, change the lock's wake-up word.
        QXWMutex& named = *q->store->NamedLock();
        for (;;) {
            const std::uint32_t word = NamedMutexWakeSnapshot(named);
            if (q->stop || unread() || std::chrono::steady_clock::now() >= deadline) break;
            lk.unlock();
            NamedMutexSleep(named, word, deadline);
            lk.lock();
        }
    }
    --q->waiters;
    const bool stopped = q->stop;
    const bool ready = !stopped && unread();
    if (q->waiters == 0) q->cv.notify_all();
    if (stopped) return kTerminate;
    return ready ? kOk : kTimeLimit;
}

int QXQUnread(QueueObject* q) noexcept {
    if (q == nullptr) return kInvalid;
    std::unique_lock lk(q->mu);
    if (!q->IsOpen()) return kNotOpen;
    return Locked(*q, [&](QueueStore& s) { return RingHasUnread(*q, s); });
}

int QXQFree(QueueObject* q) noexcept {
    if (q == nullptr) return kInvalid;
    std::unique_lock lk(q->mu);
    if (!q->IsOpen()) return kNotOpen;
    return Locked(*q, [&](QueueStore& s) { return RingFree(*q, s); });
}

int QXQWaitFree(QueueObject* q, int need, int timeout_ms) noexcept {
    if (q == nullptr) return kInvalid;
    std::unique_lock lk(q->mu);
    if (!q->IsOpen()) return kNotOpen;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
    int rc = kTimeLimit;
    ++q->waiters;
    // Sleep on the room word: a get changes it after it has left the lock, and
    // the word is read before the look at the queue, so no get is missed.
    QXWMutex* named = q->store->NamedLock();
    for (;;) {
        const std::uint32_t word = q->room.Snapshot();
        const std::uint32_t shared = named != nullptr ? NamedMutexWakeSnapshot(*named) : 0;
        if (q->stop) {
            rc = kTerminate;
            break;
        }
        const int avail = Locked(*q, [&](QueueStore& s) { return RingFree(*q, s); });
        if (avail < 0 || avail >= need) {
            rc = avail < 0 ? avail : kOk;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) break;
        lk.unlock();
        if (named != nullptr) {
            NamedMutexSleep(*named, shared, deadline);
        } else {
            q->room.Wait(word, deadline);
        }
        lk.lock();
    }
    --q->waiters;
    if (q->waiters == 0) q->cv.notify_all();
    return rc;
}

int QXQStopped(const QueueObject* q) noexcept {
    return q != nullptr && q->stop.load() ? 1 : 0;
}

int QXQStop(QueueObject* q, int on) noexcept {
    if (q == nullptr) return kInvalid;
    {
        std::lock_guard lk(q->mu);
        if (!q->IsOpen()) return kNotOpen;
        q->stop = on != 0;
        NotifyOthers(*q);
    }
    q->wake.Wake();
    q->room.Wake();
    q->cv.notify_all();
    return kOk;
}

int QXQLockRecoveries(QueueObject* q) noexcept {
    if (q == nullptr) return kInvalid;
    std::lock_guard lk(q->mu);
    if (!q->IsOpen()) return kNotOpen;
    QXWMutex* named = q->store->NamedLock();
    return named != nullptr ? static_cast<int>(NamedMutexRecovered(*named) & 0x7FFFFFFF) : 0;
}
