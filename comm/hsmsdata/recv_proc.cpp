#include <algorithm>
#include <cstdint>
#include <vector>

#include "comm/block/modes.h"
#include "comm/commtrace/message_trace.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/hsmsctl/hsms_common.h"
#include "comm/hsmsctl/hsms_control.h"
#include "comm/hsmsdata/hsms_data.h"
#include "comm/hsmsframe/hsms_frame.h"
#include "comm/transact/transact.h"
#include "net/tcp/socket.h"
#include "net/tcp/socket_fd.h"
#include "util/base/clock.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

constexpr int kRecordSpare = 36;  // head, two spare bytes and room to spare
constexpr int kEventTraceLevel = 1;
constexpr int kRejectHandled = -1;  // unexpected reply: answered, no handler runs

bool ConnectedNotSelected(int state) noexcept {
    return state == kConnected || state == kSelecting || state == kDeselecting;
}

void ErrorLine(acb& a, const char* text, int rc, int stype) noexcept {
    for (TraceContext* ctx : {&a.trce, &a.trcp}) {
        QXWTraceWrite(__FILE__, __LINE__, __func__, ctx, 0, 1, "CT",
                      "%s: %s(%d,%d) on %d,%d,%d.  req=%d", "[ERROR] RecvHSMS", text, rc, 0,
                      a.xeps0, a.xeps1, a.xeps2, stype);
    }
}

void LogHandlerError(acb& a, int rc, int stype) noexcept {
    switch (rc) {
        case kInvalid:
            ErrorLine(a, "Invalid S-Type code        ", rc, stype);
            break;
        case kWrongState:
            ErrorLine(a, "Illegal receive sequence   ", rc, stype);
            break;
        case kUnknownDevice:
            ErrorLine(a, "Undefined device id        ", rc, stype);
            break;
        case kTooLarge:
            ErrorLine(a, "Received message too large ", rc, stype);
            break;
        default:
            ErrorLine(a, "Internal receive queue put ", rc, stype);
            break;
    }
}

int RunHandler(acb& a, QdtHead& head, std::span<std::uint8_t> record, int len) noexcept {
    switch (head.header.SType()) {
        case kSTypeData:
            return RecvHSMSData(a, head, record, len);
        case kSTypeSelectReq:
            return RecvHSMSSelectReq(a, head, len);
        case kSTypeSelectRsp:
            return RecvHSMSSelectRes(a, head, len);
        case kSTypeDeselectReq:
            return RecvHSMSDeselectReq(a, head, len);
        case kSTypeDeselectRsp:
            return RecvHSMSDeselectRes(a, head, len);
        case kSTypeLinktestReq:
            return RecvHSMSLinkTestReq(a, head, len);
        case kSTypeLinktestRsp:
            return RecvHSMSLinkTestRes(a, head, len);
        case kSTypeRejectReq:
            return RecvHSMSRejectReq(a, head, len);
        case kSTypeSeparateReq:
            return RecvHSMSSeparateReq(a, head, len);
        default:
            return kInvalid;
    }
}

// The timers of the loop, in monotonic milliseconds (0 = not armed).
struct RecvTimers {
    int seen_state = -1;
    std::int64_t t7 = 0;
    std::int64_t torecv = 0;

    // One settings record for both timers: a reload that turns a timer off
    // between a check and its use would arm it to strike at once.
    void Arm(const acb& a, std::int64_t now) noexcept {
        const auto cfg = a.Settings();
        const int state = a.xstat.load();
        if (state != seen_state) {
            seen_state = state;
            t7 = cfg->t7 >= 1 && ConnectedNotSelected(state) ? now + std::int64_t{cfg->t7} * 1000
                                                             : 0;
        }
        if (cfg->torecv > 0 && torecv == 0) torecv = now + std::int64_t{cfg->torecv} * 1000;
    }
    // A poll ends no later than the next deadline, so a timer strikes on time.
    int PollMs(std::int64_t now) const noexcept {
        std::int64_t ms = kHsmsReceivePollMs;
        for (const std::int64_t d : {t7, torecv}) {
            if (d > 0) ms = std::min(ms, std::max<std::int64_t>(d - now, 1));
        }
        return static_cast<int>(ms);
    }
};

// A reply without an open transaction: traced, answered with S9F7 (unless
// turned off) and queued with -14. Returns the reject code of the message.
int PassUnexpected(acb& a, const AcbSettings& cfg, const QdtHead& head,
                   std::span<std::uint8_t> record, std::span<const std::uint8_t> body,
                   int len) noexcept {
    const SecsHeader& h = head.header;
    TraceMessage(a, kTraceUnexpectedMessage, &h, body, len, kEventTraceLevel);
    QXWTraceWrite(__FILE__, __LINE__, __func__, &a.trcp, 0, 1, "CT",
                  "RecvHSMSProc 6.21 sf=0x%04x xid=0x%08x Unexpected message receive (%d)",
                  (h.stream << 8) | h.function, h.SystemBytes(), kNoTransaction);
    const bool no_s9f7 = (cfg.devmode & devmode::kNoS9F7) != 0;
    if (!no_s9f7) SendErrorMessage(a, h, 9, 7);
    QdtHead copy = head;
    copy.req = kEvtData;
    copy.rtn = kNoTransaction;
    if (const int rc = PutReceivedRecord(a, copy, record, len); rc < 0) {
        LogHandlerError(a, rc, h.SType());
    }
    return no_s9f7 ? kRejectNoTransaction : kRejectHandled;
}

// Handles one received frame. Returns 1 when a handler ended the connection.
int HandleMessage(acb& a, QdtHead& head, std::span<std::uint8_t> record, int len) noexcept {
    const auto cfg = a.Settings();
    const SecsHeader& h = head.header;
    const auto body =
        std::span<const std::uint8_t>(record.data() + kQdtHeadSize, static_cast<std::size_t>(len));
    int reject = 0;
    if (h.PType() != 0) {
        reject = kRejectPType;
    } else if (SearchDel(a, h, false, body) == kNotFound) {
        reject = PassUnexpected(a, *cfg, head, record, body, len);
    }
    if (reject == 0) {
        const int rc = RunHandler(a, head, record, len);
        if (rc == kInvalid) reject = kRejectSType;
        if (rc == kOk && h.SType() == kSTypeData && cfg->linkint > 0 &&
            (cfg->devmode & devmode::kLinktestOnData) != 0) {
            SetLastLinkTest(a, TickMs());
        }
        if (rc < 0) LogHandlerError(a, rc, h.SType());
        if (rc == 1) return 1;
    }
    if (reject > 0 && (cfg->devmode & devmode::kNoReject) == 0) SendRejectMessage(a, h, reject);
    return 0;
}

// The connection ended underneath the loop: report it unless this engine shut
// it down itself (then the shutting side reports) or a stop woke the read.
void ReportLost(acb& a, int rc) noexcept {
    if (a.fshut.load() != 0 || rc == kTerminate) return;
    (void)PutReceiveEvent(a, kEvtDisconnected, rc);
}

// How one pass of the receive loop ended.
enum class Pass {
    kGoOn,  // poll again
    kStop,  // a stop or break was requested (result 1)
    kEnd,   // the connection is over (result 0)
};

// The state the loop carries from pass to pass.
struct RecvLoop {
    RecvTimers timers;
    int result = 0;       // the timeout that ended the loop (-987, -990), else 0
    int timeout_req = 0;  // the event reported for it

    Pass TimedOut(acb& a, int code, int req, int trace_kind) noexcept {
        result = code;
        timeout_req = req;
        TraceStatus(a, trace_kind, code, kEventTraceLevel);
        return Pass::kEnd;
    }
};

// Socket options and flags of a fresh connection.
void SetUpConnection(acb& a) noexcept {
    const auto mode = a.Settings()->secsmode;
    if (mode & secsmode::kKeepAliveSet) {
        (void)SetKeepAliveOn(a.net.fd.load(), (mode & secsmode::kKeepAliveOn) != 0 ? 1 : 0);
    }
    a.fbrk0.store(0);
    a.fshut.store(0);
}

// T8 inside a frame: reported with the header read so far, and the
// connection is given up.
void ReportT8(acb& a, QdtHead& head) noexcept {
    head.req = kEvtT8Timeout;
    head.rtn = kT8Timeout;
    TraceStatus(a, kTraceT8Timeout, kT8Timeout, kEventTraceLevel);
    (void)PutReceiveEvent(a, head.req, head.rtn, &head.header);
    (void)PutReceiveEvent(a, kEvtDisconnected, kT8Timeout);
}

// A poll that brought nothing: the loop goes on unless a shutdown is under
// way or T7 (connected, not selected) or TORECV (any other state) ran out.
Pass OnIdlePoll(acb& a, RecvLoop& loop) noexcept {
    if (a.fshut.load() != 0) return Pass::kEnd;
    const std::int64_t now = MonotonicMs();
    if (ConnectedNotSelected(a.xstat.load())) {
        if (loop.timers.t7 > 0 && now >= loop.timers.t7) {
            return loop.TimedOut(a, kT7Timeout, kEvtT7Timeout, kTraceT7Timeout);
        }
    } else if (loop.timers.torecv > 0 && now >= loop.timers.torecv) {
        return loop.TimedOut(a, kPollTimeout, kEvtRecvTimeout, kTraceNoMessageTimeout);
    }
    return Pass::kGoOn;
}

// One pass: reads a frame (or waits a poll) and handles what came.
Pass ReceiveOnce(acb& a, RecvLoop& loop, std::span<std::uint8_t> record,
                 std::span<std::uint8_t> body, int capacity) noexcept {
    if (StopRequested(a, a.fbrk0)) return Pass::kStop;
    const std::int64_t now = MonotonicMs();
    loop.timers.Arm(a, now);
    QdtHead head;
    // T7 also ends a read that bytes keep alive: it counts from the
    // connection, not from the last byte.
    const SysResult n =
        HsmsReadFrame(a, head.header, body, capacity, -loop.timers.PollMs(now), loop.timers.t7);
    if (StopRequested(a, a.fbrk0)) return Pass::kStop;
    if (n.Is(kT7Timeout)) return loop.TimedOut(a, kT7Timeout, kEvtT7Timeout, kTraceT7Timeout);
    if (n.Is(kT8Timeout)) {
        ReportT8(a, head);
        return Pass::kEnd;
    }
    if (n.Is(kPollTimeout)) return OnIdlePoll(a, loop);
    if (n.failed()) {
        ReportLost(a, FrameReturn(n));
        return Pass::kEnd;
    }
    loop.timers.torecv = 0;
    if (HandleMessage(a, head, record, n.count()) == 1) {
        (void)PutReceiveEvent(a, kEvtDisconnected, 1);
        return Pass::kEnd;
    }
    return Pass::kGoOn;
}

// The events of the loop's end: a timeout and the lost connection it caused
// (unless this side shuts down), and a break.
void ReportLoopEnd(acb& a, const RecvLoop& loop) noexcept {
    if (loop.result < 0) {
        (void)PutReceiveEvent(a, loop.timeout_req, loop.result);
        if (a.fshut.load() == 0) (void)PutReceiveEvent(a, kEvtDisconnected, loop.result);
    }
    if (a.fbrk0.load() != 0) (void)PutReceiveEvent(a, kEvtBreak, 0);
}

}  // namespace
}  // namespace qx

using namespace qx;

int RecvHSMSProc(acb& a) noexcept {
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(static_cast<std::size_t>(std::max(a.xmsgsize, 0)) + kRecordSpare);
    } catch (...) {
        for (TraceContext* ctx : {&a.trce, &a.trcp}) {
            QXWTraceWrite(__FILE__, __LINE__, __func__, ctx, 0, 1, "CT",
                          "[ERROR] RecvHSMS: Memory allocate (%d.%d) on %d,%d,%d", kNoMemory, 0,
                          a.xeps0, a.xeps1, a.xeps2);
        }
        return 1;
    }
    SetUpConnection(a);

    const std::span<std::uint8_t> record(buffer);
    const std::span<std::uint8_t> body = record.subspan(kQdtHeadSize);
    const int capacity = std::max(a.xmsgsize, 0);
    RecvLoop loop;
    Pass pass = Pass::kGoOn;
    while (pass == Pass::kGoOn) pass = ReceiveOnce(a, loop, record, body, capacity);
    ReportLoopEnd(a, loop);
    return pass == Pass::kStop ? 1 : 0;
}
