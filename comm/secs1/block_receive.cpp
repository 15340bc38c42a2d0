// 232CRead: receiving one message block by block.
#include <algorithm>
#include <cstring>

#include "comm/block/modes.h"
#include "comm/commtrace/line_control.h"
#include "comm/commtrace/message_trace.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/secs1/secs1_line.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

constexpr int kMessageTraceLevel = 4;
constexpr std::size_t kDiscardChunk = 265;

}  // namespace

// Every end of a receive: the line lock goes back, the message in progress is
// abandoned.
class Secs1Line::ReceiveRun {
  public:
    explicit ReceiveRun(Secs1Line& line) noexcept : line_(line) {}
    ReceiveRun(const ReceiveRun&) = delete;
    ReceiveRun& operator=(const ReceiveRun&) = delete;
    ~ReceiveRun() {
        line_.lock_.Release(LineSide::kReceive);
        line_.expected_ = -1;
        line_.received_ = 0;
    }

  private:
    Secs1Line& line_;
};

SysResult Secs1Line::Read(SecsHeader& head, std::span<std::uint8_t> body) {
    SetStep(a_.xerr1, 0);
    bool haveHeader = false;
    SysResult rc;
    {
        ReceiveRun run(*this);
        rc = ReceiveMessage(head, haveHeader, body);
    }
    if (rc.failed() && a_.fshut.load() == 0) {
        TraceStatus(a_, kTraceReceive, rc, kMessageTraceLevel);
    }
    return rc;
}

// What one step of a receive decided: go on to the next step, start over (at
// the next ENQ, or the next poll of the line), or end the wait or the read
// with `result`.
struct Secs1Line::ReceiveStep {
    enum Kind : unsigned char { kGoOn, kAgain, kEnd };
    Kind kind = kGoOn;
    SysResult result;

    static ReceiveStep GoOn() noexcept { return {kGoOn, {}}; }
    static ReceiveStep Again() noexcept { return {kAgain, {}}; }
    static ReceiveStep End(SysResult r) noexcept { return {kEnd, r}; }
    static ReceiveStep EndWith(int code) noexcept { return {kEnd, SysResult::Code(code)}; }
};

namespace {

bool Passed(const std::optional<std::chrono::steady_clock::time_point>& t4) {
    return t4 && std::chrono::steady_clock::now() >= *t4;
}

}  // namespace

SysResult Secs1Line::ReceiveMessage(SecsHeader& head, bool& haveHeader,
                                    std::span<std::uint8_t> body) {
    const auto cfg = a_.Settings();
    std::optional<Clock::time_point> t4;
    BlockBuffer block;
    for (;;) {
        const ReceiveStep step = ReceiveBlock(*cfg, block, t4, head, haveHeader);
        if (step.kind == ReceiveStep::kEnd) return step.result;
        if (step.kind == ReceiveStep::kGoOn) return DeliverMessage(head, body);
    }
}

Secs1Line::ReceiveStep Secs1Line::ReceiveBlock(const AcbSettings& cfg, BlockBuffer& block,
                                               std::optional<Clock::time_point>& t4,
                                               SecsHeader& head, bool& haveHeader) {
    if (const ReceiveStep s = OpenExchange(cfg, t4); s.kind != ReceiveStep::kGoOn) return s;
    std::size_t got = 0;
    if (const ReceiveStep s = ReadBlock(cfg, block, got); s.kind != ReceiveStep::kGoOn) return s;
    const auto length = static_cast<std::size_t>(block[0]);
    const auto rest = length + 2;
    const auto wire =
        std::span<const std::uint8_t, kBlockHeaderSize>(block.data() + 1, kBlockHeaderSize);
    const SecsHeader h = HeaderFromWireSecs1(wire);
    head = h;
    haveHeader = true;

    // A block that stopped short counts as a checksum error: the sender retries.
    if (got != rest || !BlockChecksumMatches(std::span(block.data(), 1 + rest))) {
        if (SendControl(kTraceLineReceive, kNak).failed()) return ReceiveStep::EndWith(kNotReady);
        if (expected_ < 0) t4.reset();  // no message in progress: idle again
        return ReceiveStep::Again();
    }
    // A block equal to the last one accepted, even after its message ended,
    // is the sender's retry after a lost ACK: confirm it again, deliver nothing.
    if (have_prev_ && prev_connection_ == recv_on_ &&
        std::equal(wire.begin(), wire.end(), prev_.begin())) {
        if (SendControl(kTraceLineReceive, kAck).failed()) {
            return ReceiveStep::EndWith(kSecs1Protocol);
        }
        if (expected_ < 0) t4.reset();  // no message in progress: idle again
        return ReceiveStep::Again();
    }
    const auto data = std::span<const std::uint8_t>(block.data() + 1 + kBlockHeaderSize,
                                                    length - kBlockHeaderSize);
    return AcceptBlock(cfg, h, wire, data, t4);
}

Secs1Line::ReceiveStep Secs1Line::OpenExchange(const AcbSettings& cfg,
                                               std::optional<Clock::time_point>& t4) {
    if (const SysResult rc = WaitForEnq(t4); rc.failed()) {
        return ReceiveStep::End(rc.Is(kT4Timeout) ? Discard(kT4Timeout) : rc);
    }
    if (expected_ < 0 && !RoomForMessage()) return ReceiveStep::Again();  // ENQ left unanswered
    if (!t4) t4 = Clock::now() + Seconds(cfg.t4);
    if (const SysResult rc = SendControl(kTraceLineReceive, kEot); rc.failed()) {
        return ReceiveStep::EndWith(rc.Is(kPeerClosed) ? kPeerClosed : kSecs1Protocol);
    }
    return ReceiveStep::GoOn();
}

Secs1Line::ReceiveStep Secs1Line::ReadBlock(const AcbSettings& cfg, BlockBuffer& block,
                                            std::size_t& got) {
    // Inside a message, a block that fails on the line is refused and the
    // sender's retry of it carries the message on (T4 still bounds the wait
    // for it); outside a message the read ends with the fault.
    const bool inMessage = expected_ >= 0;
    block.fill(0);
    SysResult n = ReadBlockBytes(std::span(block.data(), 1), Seconds(cfg.t2));
    if (n.failed()) return ReceiveStep::End(n);
    if (n.count() == 0) return RefuseSilentBlock(inMessage, kT2Timeout);
    TraceLineControl(a_, kTraceLineReceive, kLineReceive, LineItem::kLengthByte,
                     std::span(block.data(), 1));
    const int length = block[0];
    if (length < kBlockLengthMin || length > kBlockLengthMax) {
        const int fault = length < kBlockLengthMin ? kSecs1Protocol : kTooLarge;
        if (!inMessage) return ReceiveStep::End(Discard(fault));
        RefuseAfterSilence();
        return ReceiveStep::Again();
    }

    // T1 bounds each gap between the characters of the block: a block cut
    // short is refused before the sender's T2 runs out and it sends ENQ again.
    const auto rest = static_cast<std::size_t>(length + 2);
    n = ReadBlockBytes(std::span(block.data() + 1, rest), T1());
    if (n.failed()) return ReceiveStep::End(n);
    if (n.count() == 0) return RefuseSilentBlock(inMessage, kT1Timeout);
    got = static_cast<std::size_t>(n.count());
    TraceLineControl(a_, kTraceLineReceive, kLineReceive, LineItem::kBlock,
                     std::span(block.data(), 1 + got));
    return ReceiveStep::GoOn();
}

Secs1Line::ReceiveStep Secs1Line::RefuseSilentBlock(bool inMessage, int timeout) {
    (void)SendControl(kTraceLineReceive, kNak);
    return inMessage ? ReceiveStep::Again() : ReceiveStep::EndWith(timeout);
}

Secs1Line::ReceiveStep Secs1Line::AcceptBlock(const AcbSettings& cfg, const SecsHeader& h,
                                              std::span<const std::uint8_t, kBlockHeaderSize> wire,
                                              std::span<const std::uint8_t> data,
                                              std::optional<Clock::time_point>& t4) {
    const int number = h.BlockNumber();
    const bool last = h.EBit();
    if (expected_ < 0) {
        const bool legal = last ? (number == 0 || number == 1)
                                : (number == 1 || (cfg.secsmode & secsmode::kAnyFirstBlock));
        if (!legal) return ReceiveStep::End(Discard(kIllegalBlock));
        if (data.size() > buffer_.size()) return ReceiveStep::End(Discard(kTooLarge));
        saved_ = h;
        received_ = 0;
    } else {
        if (Clock::now() >= *t4) return ReceiveStep::End(Discard(kT4Timeout));
        if (received_ + data.size() > buffer_.size()) return ReceiveStep::End(Discard(kTooLarge));
        if (number != expected_ + 1) {
            if ((cfg.secsmode & secsmode::kNakBadBlock) == 0) {
                return ReceiveStep::End(Discard(kIllegalBlock));
            }
            if (SendControl(kTraceLineReceive, kNak).failed()) {
                return ReceiveStep::EndWith(kSecs1Protocol);
            }
            return ReceiveStep::Again();
        }
    }
    expected_ = number;
    if (!data.empty()) std::memcpy(buffer_.data() + received_, data.data(), data.size());
    received_ += data.size();
    std::copy(wire.begin(), wire.end(), prev_.begin());
    have_prev_ = true;
    prev_connection_ = recv_on_;
    t4 = Clock::now() + Seconds(cfg.t4);
    if (SendControl(kTraceLineReceive, kAck).failed()) return ReceiveStep::EndWith(kSecs1Protocol);
    if (cfg.secsmode & secsmode::kLineLockPerBlock) lock_.Release(LineSide::kReceive);
    return last ? ReceiveStep::GoOn() : ReceiveStep::Again();
}

SysResult Secs1Line::DeliverMessage(SecsHeader& head, std::span<std::uint8_t> body) {
    lock_.Release(LineSide::kReceive);
    SecsHeader message = saved_;
    message.SetBlockWord(head.BlockWord());  // `head` holds the last block's header
    head = message;
    const auto all = std::span<const std::uint8_t>(buffer_.data(), received_);
    TraceMessage(a_, kTraceReceive, &message, all, static_cast<int>(received_), kMessageTraceLevel);
    const std::size_t copied = std::min(received_, body.size());
    if (copied > 0) std::memcpy(body.data(), buffer_.data(), copied);
    return copied < received_ ? SysResult::Code(kTooLarge)
                              : SysResult::Count(static_cast<int>(received_));
}

SysResult Secs1Line::WaitForEnq(const std::optional<Clock::time_point>& t4) {
    // Between messages the line is watched without holding it, so a send takes it
    // at once instead of waking this thread and waiting for it to step aside. What
    // arrives meanwhile is read under the line; a send may have taken it first.
    bool arrived = false;
    for (;;) {
        if (const ReceiveStep s = PrepareLine(t4); s.kind != ReceiveStep::kGoOn) {
            if (s.kind == ReceiveStep::kEnd) return s.result;
            continue;
        }
        if (!lock_.Acquire(LineSide::kReceive, stop_, Inter0())) continue;
        if (lock_.TakeYield()) {  // the send side gave way and read the ENQ
            recv_on_ = send_on_.load();
            return SysResult();
        }
        // Between the blocks of a message the line stays ours (unless it is
        // released per block); between messages a waiting send goes first.
        const bool keep =
            expected_ >= 0 && (a_.Settings()->secsmode & secsmode::kLineLockPerBlock) == 0;
        if (!lock_.BeginIdle(!keep)) {
            lock_.Release(LineSide::kReceive);  // a send is waiting: it goes first
            continue;
        }
        const ReceiveStep s =
            !keep && !arrived ? WatchIdleLine(t4, arrived) : PollForEnq(t4, keep, arrived);
        if (s.kind == ReceiveStep::kEnd) return s.result;
    }
}

Secs1Line::ReceiveStep Secs1Line::PrepareLine(const std::optional<Clock::time_point>& t4) {
    if (a_.fexit.load() != 0) return ReceiveStep::EndWith(kTerminate);
    if (link_.Closed()) return ReceiveStep::EndWith(kNotOpen);
    // A message cut by a lost (or replaced) connection cannot go on on another one.
    if (expected_ >= 0 && link_.Connection() != recv_on_) return ReceiveStep::EndWith(kPeerClosed);
    if (link_.Connected()) return ReceiveStep::GoOn();
    if (expected_ >= 0) return ReceiveStep::EndWith(kPeerClosed);
    have_prev_ = false;  // a new connection starts without a last block
    // Made without the line lock: a send meanwhile waits for it.
    lock_.Release(LineSide::kReceive);
    if (link_.Reestablish()) return ReceiveStep::GoOn();
    if (Passed(t4)) return ReceiveStep::EndWith(kT4Timeout);
    lock_.Pause(stop_, Inter2());
    return ReceiveStep::Again();
}

Secs1Line::ReceiveStep Secs1Line::WatchIdleLine(const std::optional<Clock::time_point>& t4,
                                                bool& arrived) {
    lock_.EndIdle();
    lock_.Release(LineSide::kReceive);
    const SysResult w = link_.WaitReadable(Inter2());
    if (a_.fexit.load() != 0) return ReceiveStep::EndWith(kTerminate);
    if (w.count() > 0) {
        arrived = true;
    } else if (w.ok() && Passed(t4)) {
        return ReceiveStep::EndWith(kT4Timeout);
    } else if (w.failed() && !w.Is(kClosing) && !w.Is(kPeerClosed)) {
        if (link_.Closed()) return ReceiveStep::EndWith(kNotOpen);
        lock_.Pause(stop_, Inter2());  // a failing line: no busy loop
    }
    return ReceiveStep::Again();
}

Secs1Line::ReceiveStep Secs1Line::PollForEnq(const std::optional<Clock::time_point>& t4, bool keep,
                                             bool& arrived) {
    std::uint8_t c = 0;
    // Within a message the next ENQ must come on its connection; between
    // messages the exchange starts on whichever is there now.
    if (expected_ < 0) recv_on_ = link_.Connection();
    const SysResult n = link_.Read(
        std::span(&c, 1), arrived ? std::chrono::milliseconds(0) : Inter2(), true, recv_on_);
    arrived = false;
    lock_.EndIdle();
    if (a_.fexit.load() != 0) return ReceiveStep::EndWith(kTerminate);
    if (n.count() == 1) {
        TraceLineControl(a_, kTraceLineReceive, kLineReceive, LineItem::kCharacter,
                         std::span(&c, 1));
        if (c == kEnq) return ReceiveStep::End(SysResult());
    } else if (Passed(t4)) {
        return ReceiveStep::EndWith(kT4Timeout);
    }
    // The poll slice is over: the line is free for a waiting send.
    if (!keep) lock_.Release(LineSide::kReceive);
    // A lost connection (or serial device) is made again at the top; any
    // other failing line is polled again only after a slice, never in a busy loop.
    if (n.failed() && !n.Is(kClosing) && !n.Is(kPeerClosed)) {
        if (link_.Closed()) return ReceiveStep::EndWith(kNotOpen);
        lock_.Pause(stop_, Inter2());  // a failing line: no busy loop
    }
    return ReceiveStep::Again();
}

SysResult Secs1Line::ReadBlockBytes(std::span<std::uint8_t> out, std::chrono::milliseconds gap) {
    // Takes whatever has arrived in one read; the limit bounds each wait for the
    // next character. A read cut short by a wake-up simply goes on.
    std::size_t got = 0;
    while (got < out.size()) {
        const SysResult n = link_.Read(out.subspan(got), gap, false, recv_on_);
        if (n.failed()) return n;
        if (n.count() == 0) break;
        got += static_cast<std::size_t>(n.count());
    }
    return SysResult::Count(static_cast<int>(got));
}

bool Secs1Line::RoomForMessage() {
    if (!options_.room) return true;
    // Half of T2: an EOT this late still reaches the sender before its T2 runs out.
    if (options_.room(Seconds(a_.Settings()->t2) / 2)) return true;
    QXWTraceWrite(__FILE__, __LINE__, __func__, &a_.trcp, 0, 2, "RT",
                  "232CRead: ENQ not answered, no room for a message (held by T2)");
    return false;
}

void Secs1Line::RefuseAfterSilence() {
    // Wait until the line has been silent for T1, then refuse the block.
    std::array<std::uint8_t, kDiscardChunk> junk;
    while (link_.Read(junk, T1(), false, recv_on_).count() > 0) {
    }
    (void)SendControl(kTraceLineReceive, kNak);
}

SysResult Secs1Line::Discard(int code) {
    RefuseAfterSilence();
    return SysResult::Code(code);
}

}  // namespace qx
