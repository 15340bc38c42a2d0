// 232CWrite: sending one message block by block.
#include <algorithm>

#include "comm/block/modes.h"
#include "comm/commtrace/line_control.h"
#include "comm/commtrace/message_trace.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/secs1/secs1_line.h"
#include "util/base/result.h"

namespace qx {
namespace {

constexpr int kMessageTraceLevel = 4;

}  // namespace

// Every end of a send gives the line lock back.
class Secs1Line::SendRun {
  public:
    SendRun(Secs1Line& line, const Secs1SendWatch* watch) noexcept : line_(line) {
        line_.watch_ = watch;
    }
    SendRun(const SendRun&) = delete;
    SendRun& operator=(const SendRun&) = delete;
    ~SendRun() {
        line_.lock_.Release(LineSide::kSend);
        line_.watch_ = nullptr;
    }

  private:
    Secs1Line& line_;
};

SysResult Secs1Line::Write(SecsHeader& head, std::span<const std::uint8_t> body,
                           const Secs1SendWatch* watch) {
    const auto cfg = a_.Settings();
    if (body.size() > static_cast<std::size_t>(kSecs1MaxMessage)) {
        TraceStatus(a_, kTraceSend, SysResult::Code(kTooLarge), kMessageTraceLevel);
        return SysResult::Code(kTooLarge);
    }
    const int length = static_cast<int>(body.size());
    TraceMessage(a_, kTraceSend, &head, body, length, kMessageTraceLevel);

    const int count = BlockCount(length);
    const bool numberOne = (cfg->devmode & devmode::kSingleBlockNumber1) != 0;
    const bool perBlock = (cfg->secsmode & secsmode::kLineLockPerBlock) != 0;
    SysResult rc;
    {
        SendRun run(*this, watch);
        BlockBuffer block;
        std::uint64_t on = 0;  // the connection of the blocks sent so far
        for (int i = 0; i < count && rc.ok(); ++i) {
            const std::size_t offset = static_cast<std::size_t>(i) * kBlockDataSize;
            const auto data =
                body.subspan(offset, std::min<std::size_t>(kBlockDataSize, body.size() - offset));
            const std::uint16_t word = BlockWordOf(i, count, numberOne);
            head.SetBlockWord(word);
            const std::size_t size = EncodeBlock(head, word, data, block);
            rc = SendBlock(block, size, on);
            on = send_on_.load();
            if (rc.ok() && i + 1 < count && perBlock) lock_.Release(LineSide::kSend);
        }
    }
    if (rc.failed()) {
        TraceStatus(a_, kTraceSend, rc, kMessageTraceLevel);
        return rc;
    }
    return SysResult::Count(length);
}

SysResult Secs1Line::SendBlock(BlockBuffer& block, std::size_t size, std::uint64_t on) {
    const auto cfg = a_.Settings();
    const auto wire = std::span<const std::uint8_t>(block.data(), size);
    for (int attempt = 0;; ++attempt) {
        if (Terminating()) return SysResult::Code(kTerminate);
        if (attempt > cfg->xretry) return SysResult::Code(kRetryOver);
        if (const SysResult rc = AwaitEot(on); rc.failed()) return rc;
        const SysResult written = link_.Write(wire, send_on_.load());
        TraceLineControl(a_, kTraceLineSend, kLineSend, LineItem::kBlock, wire);
        // A lost connection: the next attempt waits for a new one.
        if (written.Is(kPeerClosed)) continue;
        if (written != SysResult::Count(static_cast<int>(size))) {
            return SysResult::Code(kSecs1Protocol);
        }
        std::uint8_t c = 0;
        const SysResult n = ReadAnswer(c, Seconds(cfg->t2));
        if (n.count() == 1 && c == kAck) return SysResult();
        if (n.Is(kTerminate)) return n;
        // NAK, another character or nothing: the block goes again, from ENQ on.
    }
}

SysResult Secs1Line::AwaitEot(std::uint64_t on) {
    const auto cfg = a_.Settings();
    const bool master = (cfg->secsmode & secsmode::kMaster) != 0;
    for (int attempt = 0;; ++attempt) {
        if (Terminating()) return SysResult::Code(kTerminate);
        if (attempt > cfg->xretry) return SysResult::Code(kRetryOver);
        if (const SysResult rc = AwaitConnection(); rc.failed()) return rc;
        // A message whose first blocks went on a connection that is gone cannot
        // go on on another one: that peer never saw its beginning.
        if (on != 0 && link_.Connection() != on) return SysResult::Code(kPeerClosed);
        if (!lock_.Acquire(LineSide::kSend, send_stop_, Inter0())) return StoppedCode();
        send_on_ = link_.Connection();
        if (const SysResult rc = SendControl(kTraceLineSend, kEnq); rc.failed()) {
            if (!rc.Is(kPeerClosed)) return SysResult::Code(kSecs1Protocol);
            lock_.Release(LineSide::kSend);
            continue;  // the connection was lost: this attempt failed
        }
        bool ignoredEnq = false;
        bool yielded = false;
        for (;;) {
            std::uint8_t c = 0;
            const SysResult n = ReadAnswer(c, Seconds(cfg->t2));
            if (n.count() == 1 && c == kEot) return SysResult();
            if (n.Is(kTerminate)) return n;
            if (n.count() != 1 || c != kEnq) break;  // nothing or another character
            // Contention: the other side wants to send too.
            if (master) {
                if (ignoredEnq) break;
                ignoredEnq = true;
                continue;
            }
            // As slave: the receive side answers that ENQ and takes the message.
            lock_.RequestYield();
            if (!lock_.WaitYieldTaken(send_stop_, Inter0())) return StoppedCode();
            yielded = true;
            break;
        }
        if (yielded) {
            attempt = -1;  // the ENQ attempts start again from the first
            continue;
        }
        lock_.Release(LineSide::kSend);
    }
}

}  // namespace qx

namespace qx {

SysResult Secs1Line::AwaitConnection() {
    // Waited for without the line lock, in slices, so that a stop is seen.
    const auto until = Clock::now() + 10 * options_.second;
    while (!link_.Connected()) {
        if (Terminating()) return SysResult::Code(kTerminate);
        if (link_.Closed()) return SysResult::Code(kNotOpen);
        if (Clock::now() >= until) return SysResult::Code(kPeerClosed);
        // A passive line waits for its peer inside Reestablish(); an active or
        // serial line that could not be made now is tried again after a slice.
        if (!link_.Reestablish(Inter0()) && !link_.Passive()) lock_.Pause(send_stop_, Inter0());
    }
    return SysResult();
}

SysResult Secs1Line::ReadAnswer(std::uint8_t& c, std::chrono::milliseconds limit) {
    if (watch_ == nullptr) return ReadControl(kTraceLineSend, c, limit);
    // The watch is asked between slices of at most INTER0: a close that
    // queued its terminate request must not wait out T2.
    const bool unlimited = limit.count() < 0;
    const auto deadline = Clock::now() + limit;
    for (;;) {
        auto slice = Inter0();
        if (!unlimited) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) return SysResult::Count(0);
            slice = std::min(slice, left);
        }
        const SysResult n = ReadControl(kTraceLineSend, c, slice);
        if (n != SysResult::Count(0)) return n;
        if (Terminating()) return SysResult::Code(kTerminate);
    }
}

}  // namespace qx
