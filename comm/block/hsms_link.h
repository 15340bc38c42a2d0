// Engine-side TCP state of an HSMS connection: the connection and listening
// sockets, the wake-up that ends socket waits at once, and the part of a
// frame prefix that arrived before a receive poll ran out.
#pragma once

#include <atomic>
#include <cstdint>
#include <shared_mutex>

#include "net/tcp/socket.h"
#include "net/tcp/wake_event.h"

namespace qx {

inline constexpr int kHsmsPrefixSize = 14;  // 4-byte length + 10-byte header

struct HsmsLink {
    SocketBlock ncb;         // connection socket (written by the connection set-up)
    ListenBlock ccb;         // listening sockets of a passive side
    std::atomic<int> fd{0};  // ncb.sd as published to the reader and writer; 0 when none
    WakeEvent wake;          // signalled to end every socket wait of this link at once
    WakeEvent stop;          // signalled once the engine stops (`fexit`); never cleared
    // Held shared by the reader and the writer while they use `fd`, and
    // exclusively to close it, so no call runs on a closed (reused) descriptor.
    std::shared_mutex use;
    // Frame prefix bytes read so far on socket `prefix_fd` (receive thread only).
    std::uint8_t prefix[kHsmsPrefixSize]{};
    int prefix_have = 0;
    int prefix_fd = 0;
    std::int64_t prefix_last_ms = 0;  // monotonic time of the last prefix byte
    // Result of a write that ran out of time or was cut part-way (0: none).
    // The stream has lost its frame boundary: the sender ends the connection.
    std::atomic<int> write_cut{0};
};

}  // namespace qx
