// Counters of the converter's traffic, kept for the metrics endpoint, the
// service watchdog and the desktop's counters dialog. The relay updates them
// with relaxed atomics only; readers take whatever values they find.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "comm/api/qxscomm.h"

namespace qx::conv {

// Upper bounds of the relay latency histogram, microseconds; one more bucket
// (+Inf) follows the last.
inline constexpr std::array<std::int64_t, 12> kLatencyBoundsUs = {
    100, 250, 500, 1000, 2500, 5000, 10000, 25000, 50000, 100000, 250000, 1000000};
inline constexpr std::size_t kLatencyBuckets = kLatencyBoundsUs.size() + 1;

// S9 functions counted one by one: 1, 3, 5, 7, 9, 11, 13; any other in the last slot.
inline constexpr std::size_t kS9Slots = 8;
[[nodiscard]] std::size_t S9Slot(int function) noexcept;
[[nodiscard]] int S9SlotFunction(std::size_t slot) noexcept;  // 0 for the "other" slot

// Send results counted one by one; any other code in the last slot.
inline constexpr std::array<int, 9> kSendErrorCodes = {-7, -8, -9, -13, -14, -19, -22, -28, -238};
inline constexpr std::size_t kSendErrorSlots = kSendErrorCodes.size() + 1;
[[nodiscard]] std::size_t SendErrorSlot(int code) noexcept;

using Counter = std::atomic<std::uint64_t>;

struct LinkCounters {
    // Index 0 primaries (odd function), 1 replies (even function).
    Counter received[2]{};
    Counter sent[2]{};
    Counter bytes_received{0};
    Counter bytes_sent{0};
    Counter connects{0};     // connection made (HSMS) / line connected or opened (SECS-I)
    Counter disconnects{0};  // connection or line lost
    Counter t3_timeouts{0};
    Counter rejects{0};  // Reject.req received for a message of ours
    Counter s9_sent[kS9Slots]{};
    Counter s9_received[kS9Slots]{};
    Counter send_errors[kSendErrorSlots]{};  // forwards onto this link that failed
    // Relay latency of messages received on this link and forwarded on the other.
    Counter latency[kLatencyBuckets]{};
    Counter latency_sum_us{0};
    Counter latency_count{0};
    // Wall-clock milliseconds since 1970 of the last message in and out (0: none).
    std::atomic<std::int64_t> last_received_ms{0};
    std::atomic<std::int64_t> last_sent_ms{0};

    // Progress of the relay that takes this link's messages (steady-clock ms):
    // when the forward in progress began (0: none), when a record was last
    // taken, and the first and last of a run of forwards that got no send
    // result in time (0: no such run).
    std::atomic<std::int64_t> forward_since_ms{0};
    std::atomic<std::int64_t> last_taken_ms{0};
    std::atomic<std::int64_t> no_result_since_ms{0};
    std::atomic<std::int64_t> no_result_last_ms{0};

    // The link state last seen by any reader (an HSMS state, or for a SECS-I
    // line kSelected when ready, else kNotConnected; -1 none) and when it was
    // entered (wall-clock ms): shared, so that a view opened later still
    // says when the link entered its state.
    std::atomic<int> seen_state{-1};
    std::atomic<std::int64_t> state_since_ms{0};
};

struct ConvCounters {
    ConvCounters() noexcept;
    LinkCounters link[2];
    std::atomic<std::int64_t> start_time_s{0};  // first use (process start), seconds since 1970
};
ConvCounters& Counters() noexcept;

// Notes that `link` is in `state` now (as for seen_state); returns when it
// entered that state (wall-clock ms).
std::int64_t NoteLinkState(int link, int state, std::int64_t now_ms) noexcept;

[[nodiscard]] std::int64_t SteadyMs() noexcept;
[[nodiscard]] std::int64_t WallMs() noexcept;

// The relay's hooks: a record taken from link `from` (returns the steady time
// in ns, the start of its relay latency); a forward begun; a forward ended
// with the send's result.
std::int64_t CountTaken(int from, const cdt& record) noexcept;
void ForwardBegin(int from) noexcept;
void ForwardEnd(int from, const cdt& record, int result, std::int64_t taken_ns) noexcept;

// An S9 message the converter itself sent on a link (the S9F11 that answers a
// primary too long for the other link).
void CountS9Sent(int link, int function) noexcept;

}  // namespace qx::conv
