// A refused connection held for T7 (SECSMODE 0x1000), so that a peer that
// tries to select learns why: Select.req gets Select.rsp status 3 (connect
// exhaust), anything else Reject.req reason 4; a Separate.req or T7 ends it.
// Internal to the module.
#pragma once

#include <atomic>
#include <memory>

#include "comm/block/acb.h"
#include "net/tcp/socket.h"
#include "util/base/thread.h"

namespace qx {

// One of the slots for held connections. The slot's block carries the
// settings the reads and writes need and the refused socket.
class CancelSlot {
  public:
    // True while a held connection's thread has not ended.
    [[nodiscard]] bool Busy() const noexcept { return busy_.load(); }
    // Joins the thread of an earlier connection and holds `ep` on a new
    // thread, which then owns it. Returns 0, or a negative result (then `ep`
    // still holds the connection).
    int Hold(acb& owner, SocketBlock& ep) noexcept;
    // Ends the held connection at once and joins its thread.
    void Stop() noexcept;

  private:
    // Moves the socket of a failed hold back to the caller's endpoint.
    void GiveBack(SocketBlock& ep) noexcept;

    std::unique_ptr<acb> block_;
    Thread thread_;
    std::atomic<bool> busy_{false};
};

}  // namespace qx

// Body of a cancel thread: `slot` carries the refused socket; the SHUTDOWN
// record goes to `owner`'s trace. Returns the last read result.
int CancelConnect(qx::acb& owner, qx::acb& slot) noexcept;
