// Waiting for one descriptor with a time limit while watching wake-up descriptors.
#pragma once

#include <chrono>
#include <initializer_list>

namespace qx {

enum class FdWaitResult {
    kReady,    // the descriptor has one of the events (or an error/hang-up to collect)
    kTimeout,  // the time limit passed
    kWoken,    // a wake descriptor became readable; see the index
    kError,    // poll() itself failed; errno holds the reason
};

struct FdWaitOutcome {
    FdWaitResult result;
    int wake_index;  // position in wake_fds when result is kWoken, else -1
};

// Waits until `fd` has `events` or one of `wake_fds` (negative entries ignored) is
// readable. A negative timeout waits without limit. EINTR restarts the wait with the
// time that remains. Wake descriptors are checked first, so a wake-up is never lost.
FdWaitOutcome WaitFd(int fd, short events, std::chrono::milliseconds timeout,
                     std::initializer_list<int> wake_fds = {});

}  // namespace qx
