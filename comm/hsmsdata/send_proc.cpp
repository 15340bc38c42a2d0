#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "comm/hsmsctl/hsms_common.h"
#include "comm/hsmsctl/hsms_control.h"
#include "comm/hsmsdata/hsms_data.h"
#include "comm/hsmsstate/hsms_state.h"
#include "net/tcp/wake_event.h"
#include "queue/store/queue.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

constexpr int kRecordSpare = 36;
constexpr int kDefaultQueuePollMs = 100;

void SendErrorLine(acb& a, const char* what, int rc) noexcept {
    for (TraceContext* ctx : {&a.trce, &a.trcp}) {
        QXWTraceWrite(__FILE__, __LINE__, __func__, ctx, 0, 1, "CT",
                      "[ERROR] SendHSMS: %s (%d,%d) on %d,%d,%d", what, rc, 0, a.xeps0, a.xeps1,
                      a.xeps2);
    }
}

// Comment request: a 32-byte source name, then the text; the header's
// system-byte lower half carries the source line.
int WriteComment(acb& a, const QdtHead& req, std::span<const std::uint8_t> body) noexcept {
    try {
        const std::size_t name_len = std::min<std::size_t>(body.size(), kQdtCommentSourceSize);
        std::string source(reinterpret_cast<const char*>(body.data()), name_len);
        source.resize(std::strlen(source.c_str()));
        std::string text(reinterpret_cast<const char*>(body.data()) + name_len,
                         body.size() - name_len);
        text.resize(std::strlen(text.c_str()));
        QXWTraceWrite(source.c_str(), req.header.transaction, "", &a.trct, 0, 1, "UU", "%s",
                      text.c_str());
    } catch (...) {
        return kNoMemory;
    }
    return kOk;
}

int Dispatch(acb& a, QdtHead& req, std::span<const std::uint8_t> body) noexcept {
    switch (req.req) {
        case kReqData:
            return SendHSMSData(a, req, body);
        case kReqSelectReq:
        case kReqSelect:
            return SendHSMSSelectReq(a, req);
        case kReqSelectRsp:
            return SendHSMSSelectRes(a, req);
        case kReqDeselectReq:
        case kReqDeselect:
            return SendHSMSDeselectReq(a, req);
        case kReqDeselectRsp:
            return SendHSMSDeselectRes(a, req);
        case kReqLinktestReq:
            return SendHSMSLinkTestReq(a, req);
        case kReqLinktestRsp:
            return SendHSMSLinkTestRes(a, req);
        case kReqRejectReq:
        case kReqReject:
            return SendHSMSRejectReq(a, req);
        case kReqSeparateReq:
        case kReqSeparate:
            return SendHSMSSeparateReq(a, req);
        case kReqConnect:
            return SendHSMSConnect(a, req);
        case kReqComment:
            return WriteComment(a, req, body);
        case kReqReport:
            return kOk;  // answered by ProcessRequest with the states
        case kReqTerminate:
            HsmsRequestStop(a);
            return 1;
        default:
            return kInvalid;
    }
}

// Waits for the next request: a put wakes the wait at once, INTER0 bounds it.
void WaitForRequest(acb& a) noexcept {
    const auto cfg = a.Settings();
    const int ms = cfg->inter0 > 0 ? cfg->inter0 : kDefaultQueuePollMs;
    if (QXQWait(a.qsp, ms) == kTerminate) {
        // Waits on the queue are stopped; the stop event still ends this one.
        (void)WaitReadable(a.net.stop.Fd(), nullptr, ms);
    }
}

int PostResult(acb& a, QdtHead& req, int rc) noexcept {
    QXWTraceWrite(__FILE__, __LINE__, __func__, &a.trcp, 0, 3, "CT",
                  "SendHSMSProc 3.40 sf=0x%04x xid=0x%08x  Send reply (%3d) xstat=%d req=%3d",
                  (req.header.stream << 8) | req.header.function, req.header.SystemBytes(), rc,
                  a.xstat.load(), req.req);
    req.rtn = rc;
    std::array<std::uint8_t, kQdtHeadSize> record{};
    int put = QdtBuild(record, req, {});
    if (put > 0) put = QXQPut(a.qcp, 0, record.data(), put);
    return put;
}

// A request whose sender in this process gave up waiting for it (T3, close)
// has been reported as failed: it is dropped unsent and answers nothing.
bool GivenUp(acb& a, const QdtHead& req) noexcept {
    if ((req.mode & kQdtModePostResult) == 0 || a.acbu == nullptr || a.acbu == &a) return false;
    if (a.acbu->sendclaims.Claim(req.header)) return false;
    if (req.req == kReqData) {
        QXWTraceWrite(__FILE__, __LINE__, "SendHSMSProc", &a.trcp, 0, 2, "CT",
                      "SendHSMS: S%dF%d given up by its sender (T3), not sent",
                      req.header.Stream(), req.header.Function());
    } else {
        QXWTraceWrite(__FILE__, __LINE__, "SendHSMSProc", &a.trcp, 0, 2, "CT",
                      "SendHSMS: request %d given up by its sender (T3), not sent", req.req);
    }
    return true;
}

// What the send loop does with one record it took (or a direct sender
// built), with the gate held. Returns the loop's result when the loop is to
// leave, else nothing.
std::optional<int> ProcessRequest(acb& a, SendGate& g, QdtHead& req,
                                  std::span<const std::uint8_t> body, int read,
                                  int record_len) noexcept {
    QXWTraceWrite(__FILE__, __LINE__, "SendHSMSProc", &a.trcp, 0, 1, "CT",
                  "SendHSMSProc 3.00 sf=0x%04x xid=0x%08x Send request (%3d,%d)  xstat=%d  "
                  "Q.rec=%d .tm=%d .len=%d",
                  (req.header.stream << 8) | req.header.function, req.header.SystemBytes(), req.req,
                  req.mode, a.xstat.load(), record_len, 0, req.len);
    if (GivenUp(a, req)) return std::nullopt;
    const int rc = read == kInvalid ? kInvalid : Dispatch(a, req, body);
    if (const int cut = a.net.write_cut.exchange(0); cut != 0) {
        // A write that ran out of time or was cut leaves no frame boundary:
        // the connection ends, reported like any lost connection.
        if (a.fshut.load() == 0) (void)PutReceiveEvent(a, kEvtDisconnected, cut);
        TCPShutdown(a, 0, 0);
    }
    if (req.req == kReqTerminate) return 1;
    if (StopRequested(a, a.fbrk1)) return std::nullopt;
    if (const int s = a.xstat.load(); s > kNotConnected) g.remembered = s;
    if ((req.mode & kQdtModePostResult) != 0) {
        const int put = req.req == kReqReport ? PostStateReport(a, req) : PostResult(a, req, rc);
        if (put < 0) {
            SendErrorLine(a, "Internal reply queue put", put);
            return put;
        }
    }
    if (rc == 1) {
        (void)PutReceiveEvent(a, kEvtDisconnected, 1);
        return 0;
    }
    return std::nullopt;
}

// The gate of the engine's links: the application's block's when the engine
// runs in-process, else its own.
SendGate& GateOf(acb& a) noexcept {
    return a.acbu != nullptr ? a.acbu->sendgate : a.sendgate;
}

// A data message of a sender that waits for its result, run on the sender's
// thread. Only when the loop would take this very record next: it is inside
// its loop, nothing is queued, and no stop or ended connection is pending.
DirectSend RunDirect(acb& a, QdtHead& req, std::span<const std::uint8_t> body,
                     int record_len) noexcept {
    SendGate& g = GateOf(a);
    if (req.req != kReqData || !g.looping || g.leave) return DirectSend::kDeclined;
    if (StopRequested(a, a.fbrk1)) return DirectSend::kDeclined;
    if (a.xstat.load() == kNotConnected && g.remembered != kNotConnected) {
        return DirectSend::kDeclined;
    }
    if (QXQUnread(a.qsp) != 0) return DirectSend::kDeclined;
    if (const auto leave =
            ProcessRequest(a, g, req, body, static_cast<int>(body.size()), record_len)) {
        // The loop leaves at its next pass, as if it had run the record itself.
        g.leave = true;
        g.leave_result = *leave;
    }
    return DirectSend::kDone;
}

// Direct sends need the very queue objects of the application's block.
bool InProcessQueues(const acb& a) noexcept {
    return a.acbu != nullptr && a.qsp == &a.acbu->qs && a.qcp == &a.acbu->qc;
}

}  // namespace
}  // namespace qx

using namespace qx;

int SendHSMS(acb& a) noexcept {
    a.sexec.fetch_or(2);
    SendGate& g = GateOf(a);
    if (InProcessQueues(a)) {
        SendGate::Hold hold(g);
        g.Attach(&a, &RunDirect);
    }
    while (SendHSMSProc(a) == 0 && a.fexit.load() == 0) {
    }
    {
        SendGate::Hold hold(g);
        g.Attach(nullptr, nullptr);
    }
    HsmsRequestStop(a);
    a.sexec.fetch_and(~2);
    return kOk;
}

int SendHSMSProc(acb& a) noexcept {
    std::vector<std::uint8_t> buffer;
    try {
        buffer.resize(static_cast<std::size_t>(std::max(a.xmsgsize, 0)) + kRecordSpare);
    } catch (...) {
        SendErrorLine(a, "Memory allocate", kNoMemory);
        return 1;
    }
    a.fbrk1.store(0);
    SendGate& g = GateOf(a);
    SendGate::Hold hold(g);
    g.remembered = a.xstat.load();
    g.leave = false;
    g.looping = true;
    int result = 0;
    bool connection_ended = false;
    for (;;) {
        if (g.leave) {
            result = g.leave_result;
            break;
        }
        if (StopRequested(a, a.fbrk1)) {
            result = 1;
            break;
        }
        if (a.xstat.load() == kNotConnected && g.remembered != kNotConnected) {
            connection_ended = true;
            break;
        }
        // Only the record's own bytes are read: the buffer's rest is not cleared.
        const int n = QXQGet(a.qsp, kQueGetKeepBuffer, buffer.data(),
                             static_cast<int>(buffer.size()), nullptr);
        if (n == kQueueEmpty) {
            hold.Unlock();
            WaitForRequest(a);
            hold.Lock();
            continue;
        }
        if (n < 0) {
            SendErrorLine(a, "Internal send queue get", n);
            result = n;
            break;
        }
        QdtHead req;
        std::span<const std::uint8_t> body;
        const int read = QdtRead(
            std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)), req, body);
        if (const auto leave = ProcessRequest(a, g, req, body, read, n)) {
            result = *leave;
            break;
        }
    }
    g.looping = false;
    g.leave = false;
    hold.Unlock();
    // A connection that ended underneath the loop was shut down by whoever
    // ended it; shutting "the" connection again could hit its successor.
    if (!connection_ended) TCPShutdown(a, 0, 0);
    if (result != 0 || a.fexit.load() != 0) TCPShutdown(a, 1, 0);
    if (a.fbrk1.load() != 0) (void)PutReceiveEvent(a, kEvtBreak, 0);
    return result;
}
