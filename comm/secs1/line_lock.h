// The line lock ("lok") that the receive and the send side of one SECS-I line
// share, with the two handshake flags of a contention.
//
// Waiting is event-driven: a send that wants the line wakes a receiver that is
// only polling for ENQ (through `wakeIdleReceiver`), and a receiver that gave way
// picks the line up again the moment it is free. The receive side never takes
// the line while a send is waiting for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace qx {

enum class LineSide { kNone, kReceive, kSend };

class LineLock {
  public:
    using StopFn = std::function<bool()>;

    // `wakeIdleReceiver` ends the receiver's current idle read; called with the
    // lock's own mutex held, so it must not block or call back.
    explicit LineLock(std::function<void()> wakeIdleReceiver);
    LineLock(const LineLock&) = delete;
    LineLock& operator=(const LineLock&) = delete;

    // Takes the line for `side`. The receive side waits while a send waits; the
    // send side wakes an idle receiver. Returns false when `stop()` became true
    // first (checked at least every `slice`).
    bool Acquire(LineSide side, const StopFn& stop, std::chrono::milliseconds slice);
    // Gives the line back when `side` holds it.
    void Release(LineSide side);
    [[nodiscard]] bool Holds(LineSide side);

    // Receive side, holding the line: marks the start of a poll for ENQ. With
    // `yieldable` a waiting send may interrupt it, and false is returned when a
    // send already waits (the poll must not start). Without it the poll keeps the
    // line, as within a message.
    bool BeginIdle(bool yieldable);
    void EndIdle();

    // Send side, slave in a contention: sets yield-request, clears yield-taken,
    // gives the line back and wakes a receiver waiting for the line to be readable.
    void RequestYield();
    // Send side: waits until yield-taken or `stop()`, then clears yield-taken.
    // False when stopped.
    bool WaitYieldTaken(const StopFn& stop, std::chrono::milliseconds slice);
    // Receive side: when yield-request is set, clears it, sets yield-taken and
    // returns true.
    bool TakeYield();
    // Clears both handshake flags.
    void ResetFlags();

    // Receive side: waits up to `wait` unless `stop()`; returns early on Notify().
    void Pause(const StopFn& stop, std::chrono::milliseconds wait);
    // Wakes every wait so that stop conditions are checked now.
    void Notify();

  private:
    std::function<void()> wake_idle_receiver_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Changed under `mutex_` only; atomic so a waiter can watch them without it.
    std::atomic<LineSide> owner_{LineSide::kNone};
    std::atomic<int> send_waiting_{0};
    bool receiver_idle_ = false;
    bool yield_request_ = false;
    bool yield_taken_ = false;
    unsigned notify_count_ = 0;
};

}  // namespace qx
