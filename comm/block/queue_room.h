// Puts of the control engine that wait for room instead of dropping a record:
// a relay must not take in what it cannot hold. A thread that waits here stops
// reading its line, which holds the peer (TCP flow control, or the SECS-I
// sender's T2 and retries).
#pragma once

#include <atomic>

#include "comm/block/acb.h"
#include "queue/store/queue.h"

namespace qx {

// Slots of a queue kept free for events and control records: messages from
// the wire (receive queue) and the application's data messages (send queue)
// stop at this margin, so a T3 report or a Linktest.rsp never finds the
// queue full of data. One eighth of the queue, 1 to 32 slots.
[[nodiscard]] int QueueReserve(const QueueObject& q) noexcept;

// Puts the record once the queue has more than `keep_free` free slots. Waits
// as long as that takes, ending early with -4 when `fexit` or `brk` (may be
// null) is set or the queue is stopped. The first wait of a hold and its end
// are written to the process trace under `who`. Returns the put's result.
int PutWaitingForRoom(acb& a, QueueObject& q, const void* record, int length, int keep_free,
                      const std::atomic<int>* brk, const char* who) noexcept;

// PutWaitingForRoom toward the application: a data message from the wire
// keeps the reserve free, an event or status record needs one slot.
int PutReceivedData(acb& a, const void* record, int length, const std::atomic<int>* brk,
                    const char* who) noexcept;
// True once the receive queue has room for a message from the wire (more
// free slots than the reserve), waiting at most limit_ms; false when it has
// not, or `fexit` or `brk` is set.
bool WaitReceiveRoom(acb& a, int limit_ms, const std::atomic<int>* brk) noexcept;

int PutReceivedEvent(acb& a, const void* record, int length, const std::atomic<int>* brk,
                     const char* who) noexcept;

}  // namespace qx
