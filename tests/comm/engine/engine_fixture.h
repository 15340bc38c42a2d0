// Test support: a whole control engine (ContMain on its own thread with
// in-process queues) configured from an INI file in a scratch directory, and
// the application's view of its three queues.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/block/acb.h"
#include "comm/engine/control_engine.h"
#include "comm/qdt/qdt.h"
#include "queue/store/queue.h"
#include "tests/support/wait/wait.h"

namespace qx::test {

using std::chrono::milliseconds;

// A scratch directory removed with everything in it.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    [[nodiscard]] const std::string& path() const noexcept { return path_; }

  private:
    std::string path_;
};

struct QueueRecord {
    QdtHead head;
    std::vector<std::uint8_t> body;
};

// The three in-process queues the application side would own.
struct AppQueues {
    AppQueues();
    ~AppQueues();
    QueueObject qr;
    QueueObject qs;
    QueueObject qc;
};

// Takes the next record within the time limit.
bool TakeRecord(QueueObject& q, QueueRecord& out, milliseconds limit);
// Puts a request with an optional body; returns the put result.
int PutRequest(QueueObject& q, const QdtHead& head, std::span<const std::uint8_t> body = {});

// Lines of a text file ("" lines included); empty when it cannot be read.
std::vector<std::string> FileLines(const std::string& path);
// Number of lines that contain `text`.
int CountContaining(const std::vector<std::string>& lines, const std::string& text);
// Writes text to a file.
void WriteFile(const std::string& path, const std::string& text);

// The settings every engine test shares (short timers, in-process queues,
// traces into `dir`); `extra` lines are appended to the section.
std::string EngineIni(const std::string& dir, const std::string& extra);

class EngineRun {
  public:
    EngineRun(std::string iniPath, std::string section, EngineHooks hooks = {});
    ~EngineRun();
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

    AppQueues& queues() noexcept { return queues_; }
    acb& app() noexcept { return app_; }
    acb& engine() noexcept { return engine_; }

    // Puts 127 on the send queue and waits for the engine to end. Returns
    // ContMain's result, or 1 when it did not end within the limit.
    int Stop(milliseconds limit = milliseconds(5000));
    // Waits for ContMain's end without asking it to stop.
    int Join(milliseconds limit = milliseconds(5000));
    [[nodiscard]] bool Running() const noexcept { return !done_.load(); }

  private:
    std::string ini_;
    std::string section_;
    EngineHooks hooks_;
    AppQueues queues_;
    acb app_{};
    acb engine_{};
    std::atomic<bool> done_{false};
    std::atomic<int> result_{0};
    std::thread thread_;
};

// Waits until pred() holds, at most `limit`.
template <class Pred>
bool WaitUntil(Pred pred, milliseconds limit = milliseconds(5000)) {
    return PollUntil(pred, limit);
}

}  // namespace qx::test
