// What ends qxsc besides the library's terminate request: SIGTERM, SIGINT or
// SIGHUP, and, when the library started it (open mode 3), the end of the
// process that started it. One thread waits for all of them at once.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <mutex>

#include "util/base/fd_handle.h"
#include "util/base/thread.h"

namespace qx::qxsc {

// Environment variable through which the library names the process that
// started qxsc; qxsc ends itself when that process is gone.
inline constexpr const char* kParentEnv = "QXSC_PARENT_PID";

// Blocks the stop signals in the calling thread; call first in main, before
// any thread starts, so that only the watcher receives them.
void BlockStopSignals() noexcept;

class StopWatcher {
  public:
    // stop: asks the engine to end (called at most once, on the watcher thread,
    // and only once the engine runs). parent: the starting process, or 0.
    StopWatcher(std::function<void(const char* why)> stop, pid_t parent);
    ~StopWatcher();
    StopWatcher(const StopWatcher&) = delete;
    StopWatcher& operator=(const StopWatcher&) = delete;

    int Start();
    // The engine's queues are open: a stop asked for earlier is carried out now.
    void EngineRunning();
    // The engine has ended: the watcher leaves.
    void EngineEnded();

  private:
    void Run();
    void Trigger(const char* why);

    std::function<void(const char*)> stop_;
    pid_t parent_;
    FdHandle signals_;
    FdHandle parent_fd_;
    FdHandle wake_;
    std::mutex mu_;
    bool running_ = false;
    bool ended_ = false;
    const char* pending_ = nullptr;  // a stop asked for before the engine ran
    bool stopped_ = false;
    Thread thread_;
};

}  // namespace qx::qxsc
