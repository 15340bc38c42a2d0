// Who may still act on a request that waits in the send queue (SECS-I: data
// requests; HSMS: every request a sender waits for): the requester that gives
// up waiting for its result (T3, close, abort), or the send loop that is about
// to put it on the wire. Whichever comes first decides, so a send reported as
// failed is never put on the wire afterwards and leaves no late result that the
// next send could take for its own, and a send already on the wire is waited
// for and reported as it ends.
//
// Requests are known by their header as queued. Lives in the application's
// block; an engine in the same process reaches it through `acbu`.
#pragma once

#include <mutex>
#include <vector>

#include "comm/mssg/secs_header.h"

namespace qx {

class SendClaims {
  public:
    // Requester, before the request is queued.
    void Enter(const SecsHeader& h);
    // Requester, its wait for the result ended without one. True when the send
    // loop had not taken the request: it never will (it drops it). False when
    // the request is on the wire now: its result is to be waited for.
    [[nodiscard]] bool Withdraw(const SecsHeader& h);
    // Requester, once it has the result (or gave up for good).
    void Forget(const SecsHeader& h);
    // Send loop, before the first byte of the request goes out. False when the
    // requester withdrew it: the request must be dropped unsent.
    [[nodiscard]] bool Claim(const SecsHeader& h);
    // At open: nothing is queued, so no claim stands.
    void Clear();

  private:
    enum class State { kQueued, kSending, kWithdrawn };
    struct Entry {
        SecsHeader header;
        State state;
    };
    std::vector<Entry>::iterator Find(const SecsHeader& h, State state);

    std::mutex mutex_;
    std::vector<Entry> entries_;  // a few at most: one waiting send per block
};

}  // namespace qx
