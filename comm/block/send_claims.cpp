/*
 * Tracks requests in the send queue by header, so that the requester giving up and the send loop
 * agree on who acts. An entry goes from queued to sending on Claim, or from queued to withdrawn on
 * Withdraw. Claim erases a withdrawn entry, and Forget erases the others. One mutex guards every
 * step.
 */
#include "comm/block/send_claims.h"

#include <algorithm>
#include <cstring>

namespace qx {

std::vector<SendClaims::Entry>::iterator SendClaims::Find(const SecsHeader& h, State state) {
    return std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        // Headers are compared byte for byte; with duplicates, the first entry in the given state
        // is found.
        return e.state == state && std::memcmp(&e.header, &h, sizeof h) == 0;
    });
}

void SendClaims::Enter(const SecsHeader& h) {
    std::lock_guard lock(mutex_);
    entries_.push_back({h, State::kQueued});
}

bool SendClaims::Withdraw(const SecsHeader& h) {
    std::lock_guard lock(mutex_);
    const auto it = Find(h, State::kQueued);
    // Not queued: true when no sending entry exists either, false when the request is on the wire.
    if (it == entries_.end()) return Find(h, State::kSending) == entries_.end();
    it->state = State::kWithdrawn;
    return true;
}

void SendClaims::Forget(const SecsHeader& h) {
    std::lock_guard lock(mutex_);
    // A withdrawn entry stays until the send loop comes to its request.
    auto it = Find(h, State::kSending);
    if (it == entries_.end()) it = Find(h, State::kQueued);
    if (it != entries_.end()) entries_.erase(it);
}

bool SendClaims::Claim(const SecsHeader& h) {
    std::lock_guard lock(mutex_);
    if (const auto it = Find(h, State::kWithdrawn); it != entries_.end()) {
        entries_.erase(it);
        return false;
    }
    // A sending entry is not matched here: a second Claim of the same header leaves it sending and
    // returns true.
    if (const auto it = Find(h, State::kQueued); it != entries_.end()) it->state = State::kSending;
    return true;  // also for requests nobody entered (the engine's own)
}

void SendClaims::Clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

}  // namespace qx
