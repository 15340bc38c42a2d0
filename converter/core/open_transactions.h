// The transactions the relay holds open: primaries with the W-bit it sent on a
// link and whose reply has not come back on that link yet. A reply, the
// link's T3 notice for the primary or the loss of the connection closes them.
// Kept for the live page; bounded, a few steps per relayed message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "comm/api/qxscomm.h"

namespace qx::conv {

struct OpenTransaction {
    int link = 0;  // the link the primary was sent on (its T3 runs there)
    int did = 0;
    int sf = 0;
    std::uint32_t xid = 0;
    std::int64_t opened_ms = 0;  // steady clock
};

class OpenTransactions {
  public:
    static constexpr std::size_t kMaxPerLink = 256;

    // A primary relayed onto `link` (only W-bit primaries are kept).
    void Sent(int link, int did, int sf, std::uint32_t xid, std::int64_t now_ms);
    // The send of that primary failed: nothing waits.
    void Cancel(int link, std::uint32_t xid);
    // A record taken from `link`: a reply or a T3 notice closes its
    // transaction, a lost connection closes all of the link's.
    void Taken(int link, const cdt& record);
    // The open transactions, oldest first, and how many were not kept.
    std::vector<OpenTransaction> Snapshot(std::uint64_t* not_kept = nullptr) const;
    void Clear();

  private:
    mutable std::mutex mu_;
    std::vector<OpenTransaction> open_[2];
    std::uint64_t not_kept_ = 0;
};

OpenTransactions& OpenTx() noexcept;

}  // namespace qx::conv
