/*
 * Shares one SECS-I line between the receive and the send side through owner_, send_waiting_ and
 * the condition variable changed_, all under mutex_. Acquire() first watches briefly without the
 * mutex, then waits in slices so `stop()` is checked often; Release() frees the line and wakes
 * waiters. A receiver marks its ENQ poll with BeginIdle() so a waiting send can wake it. In a
 * contention the send side calls RequestYield() and WaitYieldTaken() while the receive side calls
 * TakeYield(), and Pause() and Notify() let waits end early.
 */
#include "comm/secs1/line_lock.h"

#include <utility>

#include "util/base/brief_watch.h"

namespace qx {

LineLock::LineLock(std::function<void()> wakeIdleReceiver)
    : wake_idle_receiver_(std::move(wakeIdleReceiver)) {}

bool LineLock::Acquire(LineSide side, const StopFn& stop, std::chrono::milliseconds slice) {
    std::unique_lock lock(mutex_);
    // Taking a line already held by the same side succeeds at once.
    if (owner_ == side) return true;
    if (side == LineSide::kSend) {
        // Counted before waiting, so a receiver's `free` test fails from now on and the send gets
        // the line first.
        ++send_waiting_;
        if (owner_ == LineSide::kReceive && receiver_idle_ && wake_idle_receiver_) {
            wake_idle_receiver_();
        }
    }
    const auto free = [&] {
        // The receive side may take the line only while no send waits for it.
        return owner_ == LineSide::kNone && (side == LineSide::kSend || send_waiting_ == 0);
    };
    bool watched = false;
    while (!free()) {
        if (stop()) {
            // A stopped send removes its count and notifies, so a receiver held back by it checks
            // again.
            if (side == LineSide::kSend) --send_waiting_;
            changed_.notify_all();
            return false;
        }
        if (!watched) {
            watched = true;
            // Watched without the mutex, which is why owner_ and send_waiting_ are atomic; the
            // loop tests `free` again after relocking.
            lock.unlock();
            // The other side usually gives the line back within microseconds.
            (void)WatchBriefly(free);
            lock.lock();
            continue;
        }
        // Woken by a Release() or Notify(), or after `slice` so `stop()` is asked again.
        changed_.wait_for(lock, slice);
    }
    owner_ = side;
    if (side == LineSide::kSend) --send_waiting_;
    return true;
}

void LineLock::Release(LineSide side) {
    {
        std::lock_guard lock(mutex_);
        // A side that does not hold the line changes nothing.
        if (owner_ != side) return;
        owner_ = LineSide::kNone;
        receiver_idle_ = false;
    }
    changed_.notify_all();
}

bool LineLock::Holds(LineSide side) {
    std::lock_guard lock(mutex_);
    return owner_ == side;
}

bool LineLock::BeginIdle(bool yieldable) {
    std::lock_guard lock(mutex_);
    if (owner_ != LineSide::kReceive) return false;
    // A yieldable poll is refused while a send already waits; the caller should give the line up
    // rather than start polling.
    if (yieldable && send_waiting_ > 0) return false;
    receiver_idle_ = yieldable;
    return true;
}

void LineLock::EndIdle() {
    std::lock_guard lock(mutex_);
    receiver_idle_ = false;
}

void LineLock::RequestYield() {
    {
        std::lock_guard lock(mutex_);
        yield_request_ = true;
        yield_taken_ = false;
        // The send side gives the line back so the receiver can take it and answer the peer's ENQ.
        if (owner_ == LineSide::kSend) owner_ = LineSide::kNone;
        // The send side has read the peer's ENQ, so a receiver waiting for the
        // line to become readable would see nothing until its poll interval
        // ran out: wake it so that it takes the yield now.
        if (wake_idle_receiver_) wake_idle_receiver_();
    }
    changed_.notify_all();
}

bool LineLock::WaitYieldTaken(const StopFn& stop, std::chrono::milliseconds slice) {
    std::unique_lock lock(mutex_);
    while (!yield_taken_) {
        if (stop()) return false;
        changed_.wait_for(lock, slice);
    }
    // Consumed, so the next contention starts with the flag clear.
    yield_taken_ = false;
    return true;
}

bool LineLock::TakeYield() {
    {
        std::lock_guard lock(mutex_);
        if (!yield_request_) return false;
        yield_request_ = false;
        yield_taken_ = true;
    }
    changed_.notify_all();
    return true;
}

void LineLock::ResetFlags() {
    std::lock_guard lock(mutex_);
    yield_request_ = false;
    yield_taken_ = false;
}

void LineLock::Pause(const StopFn& stop, std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex_);
    // Any Notify() after this snapshot ends the wait; a spurious wake-up does not.
    const unsigned seen = notify_count_;
    changed_.wait_for(lock, wait, [&] { return notify_count_ != seen || stop(); });
}

void LineLock::Notify() {
    {
        std::lock_guard lock(mutex_);
        ++notify_count_;
    }
    changed_.notify_all();
}

}  // namespace qx
