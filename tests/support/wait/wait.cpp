#include "tests/support/wait/wait.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <thread>

#include "util/base/fd_handle.h"

namespace qx::test {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point end) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// The state letter of a thread of this process ('R', 'S', 'D' ...); 0 when unknown.
char ThreadState(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // "tid (name) S ...": the name may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size()) return 0;
    return stat[close + 2];
}

}  // namespace

bool PollUntil(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    // Quick looks first, then slower ones, so a long wait costs little.
    std::chrono::milliseconds pause(1);
    while (!pred()) {
        if (Clock::now() >= end) return pred();
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
    return true;
}

pid_t CurrentTid() {
    return static_cast<pid_t>(::syscall(SYS_gettid));
}

bool WaitThreadBlocked(pid_t tid, std::chrono::milliseconds limit) {
    return PollUntil([tid] { return ThreadState(tid) == 'S'; }, limit);
}

std::optional<int> WaitChildExit(pid_t pid, std::chrono::milliseconds limit,
                                 std::chrono::milliseconds every,
                                 const std::function<void()>& tick) {
    const auto end = Clock::now() + limit;
    FdHandle child(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    for (;;) {
        int status = 0;
        const pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid) return status;
        if (got < 0) return std::nullopt;
        int wait = MsLeft(end);
        if (wait == 0) return std::nullopt;
        if (every.count() > 0 && every.count() < wait) wait = static_cast<int>(every.count());
        if (child.get() >= 0) {
            pollfd p{child.get(), POLLIN, 0};
            (void)::poll(&p, 1, wait);
        } else {
            // No process descriptors on this kernel: look again shortly.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(wait, 10)));
        }
        if (tick && every.count() > 0) tick();
    }
}

}  // namespace qx::test
