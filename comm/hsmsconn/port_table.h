// The process-wide table of connections that share a listening port
// (SECSMODE 0x20000). One connection per port listens; every accepted
// connection goes to the first free entry of that port. Internal to the module.
#pragma once

#include <array>
#include <condition_variable>
#include <mutex>

#include "comm/block/acb.h"
#include "comm/hsmsconn/hsms_conn.h"
#include "util/base/thread.h"

namespace qx {

struct PortEntry {
    int port = 0;           // 0: entry free
    int owner = 0;          // 0: listens itself; n: entry n listens on its behalf
    int sock = 0;           // connection handed to this entry; 0: none
    acb* target = nullptr;  // the entry's block
    bool reading = false;   // a receive thread runs on the entry's block
    Thread reader;          // that thread (joined by whoever reuses or frees the entry)
};

class SharedPortTable {
  public:
    static SharedPortTable& Instance() noexcept;

    // Takes the first free entry for `a`. Returns its number and the entry
    // that listens for the port (0 when this one must listen), or -1 when full.
    int Register(acb& a, int port, int& listener) noexcept;
    // Records the port `self` listens on (PORT 0 becomes the real one) and
    // points every other entry of the port at `self` as its listener.
    void AdoptPort(int self, int port) noexcept;
    // Chooses the entry for a new connection accepted by listener `self`:
    // its own when free, else the first free entry it listens for; marks it
    // busy with sd. Returns the entry, or 0 when none is free.
    int Choose(int self, int port, int sd, acb*& target) noexcept;
    // Gives a chosen entry back without a connection.
    void Release(int entry, int sd) noexcept;
    // Starts the receive thread of a chosen entry (after joining its last one).
    int StartReader(int entry, std::size_t stack) noexcept;
    // Waits until no receive thread runs on the entry, then frees it.
    void Free(int entry) noexcept;

  private:
    SharedPortTable() = default;
    Thread TakeReader(int entry) noexcept;

    std::mutex mu_;
    std::condition_variable idle_;
    std::array<PortEntry, kSharedPortEntries + 1> entries_{};  // 0 unused
};

}  // namespace qx
