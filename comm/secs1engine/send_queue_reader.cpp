/*
 * Reads the send queue for the send loop with a one-record lookahead. TerminateAhead may move the
 * next record into ahead_ and flag whether it is a terminate request. Next then returns that held
 * record before it reads the queue again.
 */
#include "comm/secs1engine/send_queue_reader.h"

#include <algorithm>
#include <cstring>

#include "comm/qdt/qdt.h"
#include "queue/store/queue.h"
#include "util/base/result.h"

namespace qx {

SendQueueReader::SendQueueReader(acb& a, std::size_t size) : a_(a), ahead_(size) {}

int SendQueueReader::Get(std::span<std::uint8_t> out) noexcept {
    // Only the record's own bytes are read back: the rest of `out` need not be cleared.
    const int flags = (static_cast<int>(a_.quemode) & kQueGetSkipStale) | kQueGetKeepBuffer;
    return QXQGet(a_.qsp, flags, out.data(), static_cast<int>(out.size()), nullptr);
}

int SendQueueReader::Next(std::span<std::uint8_t> out) noexcept {
    if (!holding_) return Get(out);
    holding_ = false;
    held_terminate_ = false;
    // A queue error met while looking ahead is returned once here, as a direct read would have
    // returned it.
    if (held_ < 0) return held_;
    const std::size_t n = std::min(static_cast<std::size_t>(held_), out.size());
    std::memcpy(out.data(), ahead_.data(), n);
    return static_cast<int>(n);
}

bool SendQueueReader::TerminateAhead() noexcept {
    // Once the queue is seen stopped, this reader answers true for the rest of its life.
    if (QXQStopped(a_.qsp) != 0) stopped_ = true;
    if (stopped_) return true;
    if (holding_) return held_terminate_;
    const int n = Get(ahead_);
    // An empty queue leaves nothing held, so the next Next reads the queue itself.
    if (n == kQueueEmpty) return false;
    holding_ = true;
    held_ = n;
    if (n >= 0) {
        QdtHead head;
        std::span<const std::uint8_t> body;
        const int rc = QdtRead(
            std::span<const std::uint8_t>(ahead_.data(), static_cast<std::size_t>(n)), head, body);
        held_terminate_ = rc != kInvalid && head.req == kReqTerminate;
    }
    return held_terminate_;
}

}  // namespace qx
