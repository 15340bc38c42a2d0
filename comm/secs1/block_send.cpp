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
    explicit SendRun(Secs1Line& line) noexcept : line_(line) {}
    SendRun(const SendRun&) = delete;
    SendRun& operator=(const SendRun&) = delete;
    ~SendRun() { line_.lock_.Release(LineSide::kSend); }

  private:
    Secs1Line& line_;
};

int Secs1Line::Write(SecsHeader& head, std::span<const std::uint8_t> body) {
    if (body.size() > static_cast<std::size_t>(kSecs1MaxMessage)) {
        TraceStatus(a_, kTraceSend, kTooLarge, kMessageTraceLevel);
        return kTooLarge;
    }
    const int length = static_cast<int>(body.size());
    TraceMessage(a_, kTraceSend, &head, body, length, kMessageTraceLevel);

    const int count = BlockCount(length);
    const bool numberOne = (a_.devmode & devmode::kSingleBlockNumber1) != 0;
    const bool perBlock = (a_.secsmode & secsmode::kLineLockPerBlock) != 0;
    int rc = kOk;
    {
        SendRun run(*this);
        BlockBuffer block;
        for (int i = 0; i < count && rc == kOk; ++i) {
            const std::size_t offset = static_cast<std::size_t>(i) * kBlockDataSize;
            const auto data =
                body.subspan(offset, std::min<std::size_t>(kBlockDataSize, body.size() - offset));
            const std::uint16_t word = BlockWordOf(i, count, numberOne);
            head.SetBlockWord(word);
            const std::size_t size = EncodeBlock(head, word, data, block);
            rc = SendBlock(block, size);
            if (rc == kOk && i + 1 < count && perBlock) lock_.Release(LineSide::kSend);
        }
    }
    if (rc < 0) {
        TraceStatus(a_, kTraceSend, rc, kMessageTraceLevel);
        return rc;
    }
    return length;
}

int Secs1Line::SendBlock(BlockBuffer& block, std::size_t size) {
    const auto wire = std::span<const std::uint8_t>(block.data(), size);
    for (int attempt = 0;; ++attempt) {
        if (a_.fexit.load() != 0) return kTerminate;
        if (attempt > a_.xretry) return kRetryOver;
        if (const int rc = AwaitEot(); rc != kOk) return rc;
        const int n = link_.Write(wire);
        TraceLineControl(a_, kTraceLineSend, kLineSend, LineItem::kBlock, wire);
        if (n != static_cast<int>(size)) return kSecs1Protocol;
        std::uint8_t c = 0;
        if (ReadControl(kTraceLineSend, c, Seconds(a_.t2)) == 1 && c == kAck) return kOk;
        // NAK, another character or nothing: the block goes again, from ENQ on.
    }
}

int Secs1Line::AwaitEot() {
    const bool master = (a_.secsmode & secsmode::kMaster) != 0;
    for (int attempt = 0;; ++attempt) {
        if (a_.fexit.load() != 0) return kTerminate;
        if (attempt > a_.xretry) return kRetryOver;
        if (!lock_.Acquire(LineSide::kSend, stop_, Inter0())) {
            return a_.fexit.load() != 0 ? kTerminate : kNotOpen;
        }
        if (SendControl(kTraceLineSend, kEnq) != kOk) return kSecs1Protocol;
        bool ignoredEnq = false;
        bool yielded = false;
        for (;;) {
            std::uint8_t c = 0;
            const int n = ReadControl(kTraceLineSend, c, Seconds(a_.t2));
            if (n == 1 && c == kEot) return kOk;
            if (n != 1 || c != kEnq) break;  // nothing or another character
            // Contention: the other side wants to send too.
            if (master) {
                if (ignoredEnq) break;
                ignoredEnq = true;
                continue;
            }
            // As slave: the receive side answers that ENQ and takes the message.
            lock_.RequestYield();
            if (!lock_.WaitYieldTaken(stop_, Inter0())) {
                return a_.fexit.load() != 0 ? kTerminate : kNotOpen;
            }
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
