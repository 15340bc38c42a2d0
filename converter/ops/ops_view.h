// What the operations side shows about a running converter: a view of both
// links read from their blocks and the converter's counters, and the health
// verdict (both links up, relay not stuck). Built on the reader's thread; the
// relay is never waited for.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "converter/ops/take_watch.h"

namespace qx::ops {

struct QueueView {
    std::uint64_t depth = 0;
    std::uint64_t capacity = 0;
};

struct LinkView {
    const char* name = "";  // "secs" (link 0) or "hsms" (link 1)
    bool open = false;
    bool hsms = false;
    bool multi_session = false;
    int state = 0;           // 0 not connected .. 4 deselecting
    bool connected = false;  // HSMS: state 1 or more; SECS-I: the line (or its TCP peer) is there
    bool ready = false;      // selected (HSMS), or ready with its line connected (SECS-I)
    std::int64_t since_ms = 0;  // wall clock of the last state change seen
    std::string role;           // "host"/"equipment", "active"/"passive" or "master"/"slave"
    std::string peer;           // configured peer: "host:port", ":port" (passive) or a device;
                                // with PORT 0 the port the system chose, once it listens
    std::vector<std::pair<int, int>> devices;  // multi-session: device id, state
    QueueView send_queue;
    QueueView receive_queue;
    int t3 = 0;
};

struct Health {
    bool links_up = false;
    bool stuck = false;
    std::string reason;  // empty when healthy
    [[nodiscard]] bool ok() const { return links_up && !stuck; }
};

struct OpsView {
    LinkView link[2];
    Health health;
    std::int64_t now_ms = 0;  // wall clock
};

// The text of a link state: "not connected", "connected", "selecting",
// "selected" (SECS-I: "ready"), "deselecting".
const char* StateName(int state, bool hsms);

// Watches both links of the converter: remembers since when each is in its
// state, counts the SECS-I line's ready/not-ready changes (the HSMS engine
// reports its own connects), and judges the relay. Thread-safe.
class OpsMonitor {
  public:
    // stuck_seconds 0: the larger T3 of the two links plus 15 s.
    explicit OpsMonitor(int stuck_seconds = 0);

    // Reads the links and counters now.
    OpsView Observe();
    // Only the health verdict (same rules as Observe).
    Health CheckHealth();

  private:
    OpsView ObserveLocked();
    std::mutex mu_;
    int stuck_seconds_;
    std::int64_t started_steady_ms_;
    TakeWatch taken_[2];
};

}  // namespace qx::ops
