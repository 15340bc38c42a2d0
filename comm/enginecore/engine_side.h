// What the control engine's threads share besides the block's own fields: one
// signal that wakes every engine wait at once when a run flag or the link
// state changes, the engine's message definitions, and the clocks and timer
// scale that tests replace.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "comm/block/acb.h"
#include "comm/mdmssg/md_table_set.h"

namespace qx {

// Wakes waiters whose predicate reads atomics changed outside the lock: the
// generation step under the lock rules out a lost wake-up.
class EngineSignal {
  public:
    void Notify() noexcept {
        {
            std::lock_guard lock(mu_);
            ++generation_;
        }
        cv_.notify_all();
    }

    // Waits until pred() holds or ms have passed; returns pred().
    template <class Pred>
    bool WaitFor(int ms, Pred pred) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        std::unique_lock lock(mu_);
        while (!pred()) {
            const std::uint64_t seen = generation_;
            if (!cv_.wait_until(lock, deadline, [&] { return generation_ != seen; })) {
                return pred();
            }
        }
        return true;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::uint64_t generation_ = 0;
};

// Replaceable clocks; an empty function selects the system clock.
struct EngineClock {
    std::function<std::int64_t()> monotonic;  // seconds of the tick counter
    std::function<std::int64_t()> wall;       // seconds since 1970 (dates of old files)
};

// Test seams of one engine run.
struct EngineHooks {
    EngineClock clock;
    std::chrono::milliseconds secs1Second{1000};  // length of a SECS-I T2/T4 "second"
    // Called once the engine's queues are open and its worker threads run.
    std::function<void()> running;
};

struct EngineSide {
    EngineSignal signal;
    // The control loop's next wake-up (monotonic ms) and the flag that a timer
    // due earlier was armed since (EngineTimerArmed), which ends its wait.
    std::atomic<std::int64_t> plannedWakeMs{0};
    std::atomic<bool> timerArmed{false};
    EngineHooks hooks;
    // Orders a stop's wake-up of the SECS-I line against the line's close.
    std::mutex lineMu;
    // SECS-I: the receive thread has tried to open the line at least once.
    std::atomic<bool> secs1Tried{false};
    MdTableSet defs;         // loaded by MDMssgTable (TRCTTYPE 0x80)
    std::string mdFailFile;  // last failed definition file and its result,
    int mdFailRc = 0;        // so that a failure is logged once
};

// Wakes every engine wait of the block (nothing without an engine side).
void EngineNotify(acb& a) noexcept;

// A timer of the control loop (a reply timer) now runs out at due_ms
// (monotonic): wakes the loop when it planned to sleep past that.
void EngineTimerArmed(acb& a, std::int64_t due_ms) noexcept;

// Waits at most ms for pred(); returns pred(). Without an engine side the
// predicate is polled in short slices.
template <class Pred>
bool EngineWait(acb& a, int ms, Pred pred) {
    if (ms < 0) ms = 0;
    if (a.eng) return a.eng->signal.WaitFor(ms, pred);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Seconds of the tick counter and of the calendar, through the hooks.
[[nodiscard]] std::int64_t EngineMonoSeconds(const acb& a) noexcept;
[[nodiscard]] std::int64_t EngineWallSeconds(const acb& a) noexcept;

// Sets `fexit` and ends every wait of the engine at once: the send queue's
// wait, the SECS-I line's poll, the HSMS socket waits and EngineWait.
void EngineStop(acb& a) noexcept;

// Closes the SECS-I line, ordered against EngineStop's wake-up of it.
void EngineCloseLine(acb& a) noexcept;

// Writes an "[ERROR]" line (already formatted by the caller's format) to the
// communication trace's error file and to the process trace, level 1.
void EngineErrorLine(acb& a, const char* source, int line, const char* format, ...) noexcept
    __attribute__((format(printf, 4, 5)));

}  // namespace qx
