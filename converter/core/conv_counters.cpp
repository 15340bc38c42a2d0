/*
 * Keeps traffic counters per link in one process-wide ConvCounters, updated from the forwarding
 * path with relaxed atomics. CountTaken stamps and tallies each record taken from a link and
 * returns a steady-clock nanosecond time. ForwardBegin marks when relaying began, and ForwardEnd
 * is given that time. ForwardEnd then counts the send or its error on the other link (1 - from)
 * and files the take-to-send latency on the source link. NoteLinkState records when a link's state
 * last changed.
 */
#include "converter/core/conv_counters.h"

#include <algorithm>
#include <chrono>

#include "comm/qdt/qdt.h"
#include "util/base/result.h"

namespace qx::conv {
namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Relaxed ordering suffices because each counter is an independent total that publishes no other
// data.
void Add(Counter& c, std::uint64_t n = 1) noexcept {
    c.fetch_add(n, kRelaxed);
}

bool IsReply(int sf) noexcept {
    // The low byte is the function; an even function is a reply.
    return (sf & 0xFF) % 2 == 0;
}

// The stream is the high byte with its top bit masked off.
int Stream(int sf) noexcept {
    return (sf >> 8) & 0x7F;
}

}  // namespace

ConvCounters::ConvCounters() noexcept : start_time_s(WallMs() / 1000) {}

ConvCounters& Counters() noexcept {
    // Built once, on first use, with thread-safe static initialisation; start_time_s is taken at
    // that moment.
    static ConvCounters counters;
    return counters;
}

std::int64_t SteadyMs() noexcept {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::int64_t WallMs() noexcept {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Odd functions 1 to 13 map to slots 0 to 6 (F7 goes to 3); every other function shares the last
// slot.
std::size_t S9Slot(int function) noexcept {
    if (function >= 1 && function <= 13 && function % 2 == 1)
        return static_cast<std::size_t>(function / 2);
    return kS9Slots - 1;
}

int S9SlotFunction(std::size_t slot) noexcept {
    // The inverse of S9Slot; the shared last slot reports function 0.
    return slot < kS9Slots - 1 ? static_cast<int>(slot) * 2 + 1 : 0;
}

std::size_t SendErrorSlot(int code) noexcept {
    // A code not in kSendErrorCodes gives the index one past its last code.
    const auto* at = std::find(kSendErrorCodes.begin(), kSendErrorCodes.end(), code);
    return static_cast<std::size_t>(at - kSendErrorCodes.begin());
}

namespace {

// Counts what a taken record is: a message, an S9 the engine sent, an event.
void Tally(LinkCounters& c, const cdt& r) noexcept {
    switch (r.req) {
        case kEvtData:
            // A negative rtn is not counted; otherwise rtn is the byte count added below.
            if (r.rtn < 0) return;
            // Index 0 counts primaries and index 1 counts replies, the same split as sent.
            Add(c.received[IsReply(r.sf) ? 1 : 0]);
            Add(c.bytes_received, static_cast<std::uint64_t>(r.rtn));
            c.last_received_ms.store(WallMs(), kRelaxed);
            if (Stream(r.sf) == 9) Add(c.s9_received[S9Slot(r.sf & 0xFF)]);
            return;
        case kEvtS9F1Report:
            Add(c.s9_sent[S9Slot(1)]);
            return;
        case kEvtS9F7Report:
            Add(c.s9_sent[S9Slot(7)]);
            return;
        case kEvtS9F11Report:
            Add(c.s9_sent[S9Slot(11)]);
            return;
        case kEvtS9F9Report:
            Add(c.s9_sent[S9Slot(9)]);
            return;
        case kEvtT3Timeout:
            Add(c.t3_timeouts);
            return;
        case kEvtRejected:
            Add(c.rejects);
            return;
        case kEvtConnected:
            Add(c.connects);
            return;
        case kEvtDisconnected:
            Add(c.disconnects);
            return;
        default:
            return;
    }
}

}  // namespace

std::int64_t CountTaken(int from, const cdt& r) noexcept {
    using namespace std::chrono;
    const std::int64_t now_ns =
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    LinkCounters& c = Counters().link[from];
    // last_taken_ms is on the steady clock, while last_received_ms below uses wall time.
    c.last_taken_ms.store(now_ns / 1000000, kRelaxed);
    Tally(c, r);
    return now_ns;
}

void ForwardBegin(int from) noexcept {
    Counters().link[from].forward_since_ms.store(SteadyMs(), kRelaxed);
}

void ForwardEnd(int from, const cdt& r, int result, std::int64_t taken_ns) noexcept {
    using namespace std::chrono;
    const std::int64_t end_ns =
        duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    const std::int64_t now_ms = end_ns / 1000000;
    LinkCounters& in = Counters().link[from];
    LinkCounters& out = Counters().link[1 - from];
    // exchange clears the mark, so the link no longer shows a forward in progress; began_ms is 0
    // when ForwardBegin was not called.
    const std::int64_t began_ms = in.forward_since_ms.exchange(0, kRelaxed);
    if (result < 0) {
        Add(out.send_errors[SendErrorSlot(result)]);
        // No send result within T3, or no room in the send queue within T3:
        // the other link's send side does not move.
        if (result == kNoSendResult || result == kFull) {
            std::int64_t none = 0;
            // The compare-exchange from 0 keeps the start of the earliest failure in a run; a
            // successful send resets it to 0.
            in.no_result_since_ms.compare_exchange_strong(none, began_ms, kRelaxed);
            in.no_result_last_ms.store(now_ms, kRelaxed);
        }
        return;
    }
    in.no_result_since_ms.store(0, kRelaxed);
    Add(out.sent[IsReply(r.sf) ? 1 : 0]);
    Add(out.bytes_sent, static_cast<std::uint64_t>(r.rtn));
    if (Stream(r.sf) == 9) Add(out.s9_sent[S9Slot(r.sf & 0xFF)]);
    out.last_sent_ms.store(WallMs(), kRelaxed);

    // Time from take to the end of the send, in microseconds, clamped at 0 against clock skew
    // between the two reads.
    const std::int64_t us = std::max<std::int64_t>(0, (end_ns - taken_ns) / 1000);
    // lower_bound picks the first bound at or above us; with bounds {100, 1000}, 50 and 100 go to
    // 0, 500 to 1, and 5000 to index 2.
    const auto* bucket = std::lower_bound(kLatencyBoundsUs.begin(), kLatencyBoundsUs.end(), us);
    Add(in.latency[static_cast<std::size_t>(bucket - kLatencyBoundsUs.begin())]);
    Add(in.latency_sum_us, static_cast<std::uint64_t>(us));
    Add(in.latency_count);
}

void CountS9Sent(int link, int function) noexcept {
    Add(Counters().link[link].s9_sent[S9Slot(function)]);
}

std::int64_t NoteLinkState(int link, int state, std::int64_t now_ms) noexcept {
    // Any nonzero link number counts as link 1.
    LinkCounters& c = Counters().link[link != 0 ? 1 : 0];
    int before = c.seen_state.load();
    // Only the thread whose compare-exchange changes the state stamps the time. If another thread
    // sets the same state first, before is reloaded, the loop ends, and the existing stamp is
    // returned.
    while (before != state) {
        if (c.seen_state.compare_exchange_weak(before, state)) {
            c.state_since_ms.store(now_ms);
            return now_ms;
        }
    }
    return c.state_since_ms.load();
}

}  // namespace qx::conv
