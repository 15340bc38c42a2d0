// A wake-up word: sleepers wait until the word changes, wakers change it.
//
// Lighter than a condition variable for one reason that matters on hand-over
// paths: a woken sleeper does not re-take a mutex marked contended (which costs
// the next unlock a system call); it looks at the guarded state itself.
// Usage: take Snapshot(), check the state, and Wait(snapshot) only when it is
// not ready; a Wake() between the two makes the Wait return at once.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qx {

class WakeWord {
  public:
    using Clock = std::chrono::steady_clock;

    std::uint32_t Snapshot() const noexcept { return word_.load(std::memory_order_acquire); }

    // Sleeps while the word still equals `seen`, at most until `deadline`.
    // May return early (a signal, a spurious wake-up): callers re-check.
    void Wait(std::uint32_t seen, Clock::time_point deadline) noexcept;

    // Changes the word and wakes every sleeper; no system call when none sleeps.
    void Wake() noexcept;

  private:
    std::atomic<std::uint32_t> word_{0};
    std::atomic<int> sleepers_{0};
};

}  // namespace qx
