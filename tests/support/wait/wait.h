// Test support: waiting for a condition, a thread or a child process, each
// with a bound, instead of sleeping for a guessed time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>

namespace qx::test {

// Checks pred() until it holds (true) or `limit` has
// passed (then the last check decides), first every millisecond, later every
// 50 ms. For conditions that have no event to
// wait on, such as a value another thread publishes.
bool PollUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit);

// Waits until thread `tid` of this process sleeps in the kernel (a blocking
// read, poll or wait); false when it did not within `limit`.
bool WaitThreadBlocked(pid_t tid, std::chrono::milliseconds limit);

// The calling thread's kernel id, for WaitThreadBlocked.
pid_t CurrentTid();

// Waits for child `pid` to end and reaps it: its wait status, or nothing when
// it still runs after `limit`. `every` > 0 wakes that often and calls `tick`
// meanwhile (to repeat a signal, say).
std::optional<int> WaitChildExit(pid_t pid, std::chrono::milliseconds limit,
                                 std::chrono::milliseconds every = std::chrono::milliseconds(0),
                                 const std::function<void()>& tick = {});

}  // namespace qx::test
