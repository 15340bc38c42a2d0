// The two library threads of a block: one hands every received record to the
// application's receive callback, the other every send result to its
// send-result callback. Neither holds a lock while the callback runs.
#include <algorithm>
#include <cstring>
#include <vector>

#include "comm/api/app_side.h"
#include "comm/api/comm_recv.h"
#include "comm/api/qxscomm.h"
#include "comm/api/state_follow.h"
#include "comm/qdt/qdt.h"
#include "queue/store/queue.h"
#include "util/base/result.h"

namespace qx {
namespace {

// These are the bits of a.sexec that mark each callback thread as running. They are set on entry,
// cleared on exit, and also cleared by the exported wrappers when an exception escapes.
constexpr int kSexecRecv = 1;
constexpr int kSexecSend = 2;
// Result records are read at most 60 bytes long into a 64-byte buffer.
constexpr int kResultRecordSize = 60;

// The S9 report code of the S9 message the engine sent itself.
int S9ReportCode(int sf, int fallback) noexcept {
    // The stream is the high byte without its top bit: sf 0x8907 gives stream 9 and function 7, so
    // S9F7. Any other stream or unlisted function gives the fallback.
    if ((sf >> 8 & 0x7F) != 9) return fallback;
    switch (sf & 0xFF) {
        case 1:
            return kEvtS9F1Report;
        case 7:
            return kEvtS9F7Report;
        case 11:
            return kEvtS9F11Report;
        case 9:
            return kEvtS9F9Report;
        default:
            return fallback;
    }
}

int WaitStep(const acb& a) noexcept {
    // Floors inter0 at 1, so each wait between queue polls is bounded and fexit is checked again.
    return std::max(a.Settings()->inter0, 1);
}

// Runs until fexit is set. Each pass takes one record, waits on qr when there is none, fills a cdt
// and hands it to the receive callback.
int CallbackRecv(acb& a) {
    if (a.fbrk0.load() != 0) return kClosing;
    if (a.fexit.load() != 0) return kNotOpen;
    // One record buffer for the thread's life; the callback sees the body in
    // place, valid during the call only.
    std::vector<std::uint8_t> record;
    try {
        record.resize(QdtReadBufferSize(a.xmsgsize));
    } catch (...) {
        return kNoMemory;
    }
    a.sexec.fetch_or(kSexecRecv);
    while (a.fexit.load() == 0) {
        cdt c{};
        c.type = kCdtReceived;
        int did = 0;
        int sf = 0;
        std::uint32_t xid = 0;
        std::span<const std::uint8_t> body;
        const int r = CommRecvRecord(
            a, {kRecvFromCallbackThread, &did, &sf, &xid, nullptr, a.xmsgsize, c.head}, record,
            &body);
        if (r == kNoRecord) {
            (void)QXQWait(&a.qr, WaitStep(a));
            continue;
        }
        c.rtn = r;
        c.did = did;
        c.sf = sf;
        c.xid = xid;
        // An empty body still gets a pointer into the buffer, just past the record head.
        c.body = body.empty() ? record.data() + kQdtHeadSize : body.data();
        // The first matching case wins: break, then closed, then a mapped engine result, then an
        // S9 report when bit 0 of xopt0 is set.
        if (a.fbrk0.load() != 0) {
            c.req = kEvtBreak;
        } else if (a.fshut.load() != 0) {
            c.req = kEvtClosed;
        } else if (r >= -999 && r <= -960) {
            // -960 maps to 60, and -999 maps to 99.
            c.req = -r - 900;
        } else if ((a.xopt0 & 1) != 0) {
            c.req = S9ReportCode(sf, kEvtS9F1Report);
        }
        if (a.cbrecv != nullptr) a.cbrecv(a.cbrecvud, &c);
        // The callback sees these final results before the loop ends.
        if (r == kNotOpen || r == kNoMemory || r == kClosing) break;
    }
    a.sexec.fetch_and(~kSexecRecv);
    return kOk;
}

int CallbackSend(acb& a) {
    if (a.fbrk0.load() != 0) return kClosing;
    if (a.fexit.load() != 0) return kNotOpen;
    a.sexec.fetch_or(kSexecSend);
    std::uint8_t rec[64];
    while (a.fexit.load() == 0) {
        const int r = QXQGet(&a.qc, kQueGetKeepBuffer, rec, kResultRecordSize, nullptr);
        if (r < 0) {
            (void)QXQWait(&a.qc, WaitStep(a));
            continue;
        }
        QdtHead q;
        std::span<const std::uint8_t> rest;
        if (QdtRead(std::span<const std::uint8_t>(rec, static_cast<std::size_t>(r)), q, rest) ==
            kInvalid) {
            continue;
        }
        if (q.req == kReqReport) continue;  // a late answer to the open's state request
        cdt c{};
        c.type = kCdtSendResult;
        c.req = q.req;
        const int dev = q.header.device;
        // 0xFFFF is kept as it is; any other device loses its top bit, so 0x8001 gives 1.
        c.did = dev == 0xFFFF ? dev : (dev & 0x7FFF);
        // S1F3 gives 259.
        c.sf = q.header.stream * 256 + q.header.function;
        c.xid = q.header.SystemBytes();
        std::memcpy(c.head, &q.header, sizeof c.head);

        int value;
        if (q.req == kEvtBreak || q.req == kEvtClosed) {
            a.fexit.store(1);
            if (q.req == kEvtBreak) {
                a.fbrk0.store(1);
                a.fbrk1.store(1);
            }
            value = q.req == kEvtBreak ? kClosing : kQueueEmpty;
        } else {
            const bool hsms_data = q.header.byte4 == 0;
            // Keeps the block's xid in step with the primaries (odd function) it sent. This
            // happens when srcid1 equals srcid0 and either bit 0 of secsmode is clear or the
            // message is an HSMS data message.
            if (a.Settings()->srcid1 == a.Settings()->srcid0 && (q.header.function & 1) != 0 &&
                ((a.Settings()->secsmode & 1) == 0 || hsms_data)) {
                std::lock_guard lock(a.app->xid_mu);
                a.xid = q.header.transaction;
            }
            const bool control = q.req >= kReqConnect && q.req <= kReqSeparate;
            if (control) CommHSMSCheckSendResult(a, q.req - 90, c.did, q.rtn);
            // A failed rtn passes through unchanged, a successful control request reports -(req +
            // 900), and anything else reports 0.
            value = q.rtn < 0 ? q.rtn : control ? -(q.req + 900) : 0;
        }
        // While the link is not connected, failures other than kConnectFailed reach no callback.
        if (a.xstat.load() == kNotConnected && value < 0 && value != kConnectFailed) continue;
        c.rtn = NormaliseResult(value);
        if (a.cbsend != nullptr) a.cbsend(a.cbsendud, &c);
    }
    a.sexec.fetch_and(~kSexecSend);
    return kOk;
}

}  // namespace
}  // namespace qx

int QXSCommCBRecv(qx::acb* a) noexcept {
    if (a == nullptr) return qx::kInvalid;
    try {
        return qx::CallbackRecv(*a);
    } catch (...) {
        // Clears only this thread's running bit, kSexecRecv.
        a->sexec.fetch_and(~1);
        return qx::kNoMemory;
    }
}

int QXSCommCBSend(qx::acb* a) noexcept {
    if (a == nullptr) return qx::kInvalid;
    try {
        return qx::CallbackSend(*a);
    } catch (...) {
        a->sexec.fetch_and(~2);
        return qx::kNoMemory;
    }
}
