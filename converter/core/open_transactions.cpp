/*
 * Keeps, per link, the W-bit primaries sent on it in a mutex-guarded vector. Sent appends to it,
 * Cancel and Taken remove by transaction id, and a lost connection clears the link. Snapshot
 * merges both links by open time; OpenTx gives the one table of the process.
 */
#include "converter/core/open_transactions.h"

#include <algorithm>

#include "comm/qdt/qdt.h"

namespace qx::conv {

void OpenTransactions::Sent(int link, int did, int sf, std::uint32_t xid, std::int64_t now_ms) {
    // Only primaries that wait for a reply are kept: the W-bit set and an odd function number.
    if ((sf & kSfWBit) == 0 || (sf & 1) == 0) return;
    std::lock_guard lock(mu_);
    auto& v = open_[link != 0 ? 1 : 0];
    // At the bound the primary is only counted, so a link that never replies holds at most
    // kMaxPerLink entries.
    if (v.size() >= kMaxPerLink) {
        ++not_kept_;
        return;
    }
    v.push_back({link != 0 ? 1 : 0, did, sf, xid, now_ms});
}

void OpenTransactions::Cancel(int link, std::uint32_t xid) {
    std::lock_guard lock(mu_);
    auto& v = open_[link != 0 ? 1 : 0];
    const auto at =
        std::find_if(v.rbegin(), v.rend(), [&](const OpenTransaction& t) { return t.xid == xid; });
    // Searched from the newest, so with a duplicate id the latest send goes; std::next(at).base()
    // is the forward iterator of that same element.
    if (at != v.rend()) v.erase(std::next(at).base());
}

void OpenTransactions::Taken(int link, const cdt& r) {
    // A reply is a data record (req 0) without error and with an even function number.
    const bool reply = r.req == 0 && r.rtn >= 0 && (r.sf & 1) == 0;
    const bool lost = r.req == kEvtDisconnected;
    if (!reply && !lost && r.req != kEvtT3Timeout) return;
    std::lock_guard lock(mu_);
    auto& v = open_[link != 0 ? 1 : 0];
    if (lost) {
        v.clear();
        return;
    }
    const auto at =
        std::find_if(v.begin(), v.end(), [&](const OpenTransaction& t) { return t.xid == r.xid; });
    if (at != v.end()) v.erase(at);
}

std::vector<OpenTransaction> OpenTransactions::Snapshot(std::uint64_t* not_kept) const {
    std::lock_guard lock(mu_);
    std::vector<OpenTransaction> out(open_[0]);
    out.insert(out.end(), open_[1].begin(), open_[1].end());
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        return a.opened_ms < b.opened_ms;
    });
    if (not_kept != nullptr) *not_kept = not_kept_;
    return out;
}

void OpenTransactions::Clear() {
    std::lock_guard lock(mu_);
    open_[0].clear();
    open_[1].clear();
}

OpenTransactions& OpenTx() noexcept {
    static OpenTransactions table;
    return table;
}

}  // namespace qx::conv
