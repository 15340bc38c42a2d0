// The live page of the operations endpoint: a read-only view of the running
// converter in a browser. Serves the page itself (from files built into the
// program), the stream of pane lines and state (Server-Sent Events), the
// trace file list and downloads, and /livez and /readyz. It never starts,
// stops or sends anything.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "converter/ops/live_history.h"
#include "converter/ops/ops_view.h"

namespace httplib {
class Server;
}

namespace qx::ops {

class LivePage {
  public:
    // At most this many streams at once; more get 503. Each holds one of the
    // endpoint's connections (bounded_http.h), the rest stay for scrapes.
    static constexpr int kMaxViewers = 6;
    // A stream writes at most this often; lines in between go in one event.
    static constexpr std::chrono::milliseconds kSendPeriod{100};
    static constexpr std::chrono::milliseconds kStatePeriod{1000};
    // Lines per event at most; a viewer that cannot take them loses the oldest.
    static constexpr std::size_t kMaxBatch = 4000;

    explicit LivePage(OpsMonitor& monitor);
    ~LivePage();
    LivePage(const LivePage&) = delete;
    LivePage& operator=(const LivePage&) = delete;

    // Adds the routes to a server that is not listening yet.
    void Register(httplib::Server& server);
    // Once per status period: the history's snapshot when due.
    void Tick();
    // Ends every stream (before the server stops).
    void Stop();
    // Allows streams again after Stop.
    void Resume();

    [[nodiscard]] int Viewers() const { return viewers_.load(); }

  private:
    class Stream;
    bool Stopping() const { return stopping_.load(); }
    // Waits until `until` or Stop; false when stopping.
    bool WaitUntil(std::chrono::steady_clock::time_point until);

    OpsMonitor& monitor_;
    LiveHistory history_;
    std::atomic<int> viewers_{0};
    std::atomic<bool> stopping_{false};
    std::mutex mu_;
    std::condition_variable cv_;
};

}  // namespace qx::ops
