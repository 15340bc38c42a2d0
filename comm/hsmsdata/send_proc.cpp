#include <algorithm>
#include <array>
#include <cstring>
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
        case kReqTerminate:
            HsmsRequestStop(a);
            return 1;
        default:
            return kInvalid;
    }
}

// Waits for the next request: a put wakes the wait at once, INTER0 bounds it.
void WaitForRequest(acb& a) noexcept {
    const int ms = a.inter0 > 0 ? a.inter0 : kDefaultQueuePollMs;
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

}  // namespace
}  // namespace qx

using namespace qx;

int SendHSMS(acb& a) noexcept {
    a.sexec.fetch_or(2);
    while (SendHSMSProc(a) == 0 && a.fexit.load() == 0) {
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
    int remembered = a.xstat.load();
    int result = 0;
    bool connection_ended = false;
    for (;;) {
        if (StopRequested(a, a.fbrk1)) {
            result = 1;
            break;
        }
        if (a.xstat.load() == kNotConnected && remembered != kNotConnected) {
            connection_ended = true;
            break;
        }
        const int n = QXQGet(a.qsp, 0, buffer.data(), static_cast<int>(buffer.size()), nullptr);
        if (n == kQueueEmpty) {
            WaitForRequest(a);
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
        QXWTraceWrite(__FILE__, __LINE__, __func__, &a.trcp, 0, 1, "CT",
                      "SendHSMSProc 3.00 sf=0x%04x xid=0x%08x Send request (%3d,%d)  xstat=%d  "
                      "Q.rec=%d .tm=%d .len=%d",
                      (req.header.stream << 8) | req.header.function, req.header.SystemBytes(),
                      req.req, req.mode, a.xstat.load(), n, 0, req.len);
        const int rc = read == kInvalid ? kInvalid : Dispatch(a, req, body);
        if (req.req == kReqTerminate) {
            result = 1;
            break;
        }
        if (StopRequested(a, a.fbrk1)) continue;
        if (const int s = a.xstat.load(); s > kNotConnected) remembered = s;
        if ((req.mode & kQdtModePostResult) != 0) {
            if (const int put = PostResult(a, req, rc); put < 0) {
                SendErrorLine(a, "Internal reply queue put", put);
                result = put;
                break;
            }
        }
        if (rc == 1) {
            (void)PutReceiveEvent(a, kEvtDisconnected, 1);
            break;
        }
    }
    // A connection that ended underneath the loop was shut down by whoever
    // ended it; shutting "the" connection again could hit its successor.
    if (!connection_ended) TCPShutdown(a, 0, 0);
    if (result != 0 || a.fexit.load() != 0) TCPShutdown(a, 1, 0);
    if (a.fbrk1.load() != 0) (void)PutReceiveEvent(a, kEvtBreak, 0);
    return result;
}
