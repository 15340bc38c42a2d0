// Reading what an open link is doing without the block's layout: open or not,
// the link state, the line's connection, the port it listens on, the fill of
// its two queues and the state of each device.
#pragma once

#include <brevonix/acb_types.h>
#include <brevonix/qxs_export.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace qx {

// Records waiting in a queue and the records it holds at most (both 0 when
// the queue is not open).
struct QXS_EXPORT QueueFill {
    std::uint64_t depth = 0;
    std::uint64_t capacity = 0;
};

struct QXS_EXPORT LinkStatus {
    bool open = false;
    int state = kNotConnected;  // `xstat`
    bool connected = false;     // a SECS-I line's connection (a serial line: open)
    int listen_port = 0;        // `lport`: the port a passive link listens on, 0 before
    QueueFill send;             // requests waiting for the engine
    QueueFill receive;          // records waiting for the application
    std::vector<std::pair<int, int>> devices;  // open: (device id, LinkState) of each DEVID entry
};

}  // namespace qx

// Fills `out` from `a`. Returns 0, -22 for a null argument. Any thread may call
// it while another opens, closes or resets `a`.
QXS_EXPORT int QXSCommGetLinkStatus(const qx::acb* a, qx::LinkStatus* out) noexcept;
