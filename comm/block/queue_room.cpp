/*
 * Files records into the control engine's queues, waiting for room instead of dropping them.
 * PutWaitingForRoom puts a record once more than `keep_free` slots are free; until then it waits
 * in slices of at most 100 ms, so it can look at `fexit` and `brk` between waits, and it traces
 * the start and end of each hold. PutReceivedData keeps QueueReserve slots free in the receive
 * queue, while PutReceivedEvent needs only one slot. WaitReceiveRoom lets a reader wait, up to a
 * limit, until a data message would fit.
 */
#include "comm/block/queue_room.h"

#include <algorithm>

#include "util/base/clock.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

constexpr int kReserveShare = 8;
constexpr int kReserveMax = 32;
constexpr int kWaitSliceMs = 100;  // upper bound between looks at the stop flags
constexpr int kHoldTraceLevel = 2;

bool Stopping(const acb& a, const std::atomic<int>* brk) noexcept {
    return a.fexit.load() != 0 || (brk != nullptr && brk->load() != 0);
}

}  // namespace

int QueueReserve(const QueueObject& q) noexcept {
    // E.g. 100 slots give 12, 4 slots give 0 and are raised to 1, 1000 slots give 125 and are
    // capped at 32.
    return std::clamp(q.count / kReserveShare, 1, kReserveMax);
}

int PutWaitingForRoom(acb& a, QueueObject& q, const void* record, int length, int keep_free,
                      const std::atomic<int>* brk, const char* who) noexcept {
    std::int64_t held_since = 0;
    int rc = kFull;
    for (;;) {
        const int avail = QXQFree(&q);
        // A negative free count is a queue error and is returned as it is.
        if (avail < 0) {
            rc = avail;
            break;
        }
        // A stopping engine ignores the reserve and puts whenever any slot is free.
        if (avail > keep_free || (avail > 0 && Stopping(a, brk))) {
            rc = QXQPut(&q, 0, record, length);
            // kFull means the room went before the put, so the loop goes on to wait again.
            if (rc != kFull) break;
        }
        // A stopping engine still files what fits (the last events) but waits no more.
        if (Stopping(a, brk)) {
            rc = kTerminate;
            break;
        }
        // Only the first wait of a hold is traced.
        if (held_since == 0) {
            held_since = MonotonicMs();
            QXWTraceWrite(__FILE__, __LINE__, __func__, &a.trcp, 0, kHoldTraceLevel, "CT",
                          "%s: queue full, held until there is room (%d of %d records free)", who,
                          avail, q.count);
        }
        // A get wakes the wait at once; the slice only bounds the look at the flags.
        const int wait = QXQWaitFree(&q, keep_free + 1, kWaitSliceMs);
        if (wait == kTerminate || wait == kNotOpen) {
            rc = wait;
            break;
        }
    }
    // The end line is written only when a hold began, and it carries the put's result.
    if (held_since != 0) {
        QXWTraceWrite(__FILE__, __LINE__, __func__, &a.trcp, 0, kHoldTraceLevel, "CT",
                      "%s: queue room again after %lld ms (%d)", who,
                      static_cast<long long>(MonotonicMs() - held_since), rc);
    }
    return rc;
}

int PutReceivedData(acb& a, const void* record, int length, const std::atomic<int>* brk,
                    const char* who) noexcept {
    return PutWaitingForRoom(a, *a.qrp, record, length, QueueReserve(*a.qrp), brk, who);
}

bool WaitReceiveRoom(acb& a, int limit_ms, const std::atomic<int>* brk) noexcept {
    const int need = QueueReserve(*a.qrp) + 1;
    // A negative limit counts as 0: one look at the queue and no wait.
    const std::int64_t deadline = MonotonicMs() + std::max(limit_ms, 0);
    for (;;) {
        const int avail = QXQFree(a.qrp);
        // A queue error returns false; e.g. with need 13, 13 free slots return true.
        if (avail < 0 || avail >= need) return avail >= need;
        const std::int64_t now = MonotonicMs();
        if (now >= deadline || Stopping(a, brk)) return false;
        const int wait = QXQWaitFree(
            a.qrp, need, static_cast<int>(std::min<std::int64_t>(kWaitSliceMs, deadline - now)));
        if (wait == kTerminate || wait == kNotOpen) return false;
    }
}

int PutReceivedEvent(acb& a, const void* record, int length, const std::atomic<int>* brk,
                     const char* who) noexcept {
    // keep_free 0: any single free slot is enough.
    return PutWaitingForRoom(a, *a.qrp, record, length, 0, brk, who);
}

}  // namespace qx
