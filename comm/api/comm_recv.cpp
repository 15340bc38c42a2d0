// QXSCommRecv: takes one record from the receive queue and hands out its
// header, ids and body, following the state notifications on the way.
#include "comm/api/comm_recv.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "comm/api/app_side.h"
#include "comm/api/header_order.h"
#include "comm/api/qxscomm.h"
#include "comm/api/state_follow.h"
#include "comm/qdt/qdt.h"
#include "queue/store/queue.h"
#include "util/base/result.h"

namespace qx {
namespace {

// Inclusive range: both kEvtS9F1Report and kEvtS9F9Report count as S9 reports.
bool IsS9Report(int req) noexcept {
    return req >= kEvtS9F1Report && req <= kEvtS9F9Report;
}

}  // namespace

int CommRecvRecord(acb& a, const RecvArgs& r, std::span<std::uint8_t> record,
                   std::span<const std::uint8_t>* view) noexcept {
    SetStep(a.xeps0, 200);
    // The break flag is tested first: a break event sets both flags, so later calls get kClosing
    // rather than kNotOpen.
    if (a.fbrk0.load() != 0) return kClosing;
    if (a.fexit.load() != 0) return kNotOpen;
    *r.devid = 0;
    *r.sf = 0;
    *r.xid = 0;
    // Ids and recorded length are reset before the open check, so every call that fails from here
    // reports zero ids and length.
    SetStep(a.xlen, 0);
    if (!a.IsOpen()) return kNotOpen;
    // With a receive callback installed, only the callback thread, which passes
    // kRecvFromCallbackThread, may take records; any other caller gets kAlreadyOpen, also kept in
    // xerr.
    if (a.cbrecv != nullptr && (r.mode & kRecvFromCallbackThread) == 0) {
        SetStep(a.xerr, kAlreadyOpen);
        return kAlreadyOpen;
    }

    SetStep(a.xeps0, 201);
    // The two interface-only bits are removed and the rest of the low 16 mode bits go to the
    // queue, with kQueGetKeepBuffer always added.
    const int flags =
        (r.mode & ~(kRecvFromCallbackThread | kRecvWireHeader) & 0xFFFF) | kQueGetKeepBuffer;
    const int got = QXQGet(&a.qr, flags, record.data(), static_cast<int>(record.size()), nullptr);
    // An empty queue is not an error: kNoRecord is returned and xerr is left as it was.
    if (got == kQueueEmpty) return kNoRecord;
    if (got < 0) {
        SetStep(a.xeps0, 202);
        SetStep(a.xerr, got);  // a queue code, kept as the queue gave it
        TraceFault(a, "CommRecv", got);
        return got;
    }

    SetStep(a.xeps0, 203);
    QdtHead q;
    std::span<const std::uint8_t> body;
    const int parsed = QdtRead(
        std::span<const std::uint8_t>(record.data(), static_cast<std::size_t>(got)), q, body);
    if (parsed == kInvalid) {
        SetStep(a.xerr, kInvalid);
        return kInvalid;
    }
    // Bit 0 of xopt0 tells whether the latest record was an S9 report; it is cleared for every
    // record first.
    a.xopt0 &= ~1;
    if (IsS9Report(q.req)) a.xopt0 |= 1;

    if (q.req == kEvtBreak) {
        a.fexit.store(1);
        a.fbrk0.store(1);
        a.fbrk1.store(1);
        SetStep(a.xerr, kClosing);
        return kClosing;
    }
    // A closed event only sets fexit, so this call returns kNoRecord and the next one kNotOpen.
    if (q.req == kEvtClosed) {
        a.fexit.store(1);
        return kNoRecord;
    }

    SetStep(a.xeps0, 210);
    std::uint8_t head[10];
    std::memcpy(head, &q.header, sizeof head);
    // 0xFFFF is passed whole; other device ids lose their top bit, so 0x8001 becomes 1.
    const int dev = q.header.device;
    *r.devid = dev == 0xFFFF ? dev : (dev & 0x7FFF);
    *r.sf = q.header.stream * 256 + q.header.function;
    *r.xid = q.header.SystemBytes();
    // The body is cut to size without error, with a negative size counted as 0: a 300-byte body
    // with size 256 copies 256, and xlen records 256.
    const int copied = static_cast<int>(
        std::min<std::size_t>(body.size(), static_cast<std::size_t>(std::max(r.size, 0))));
    if (view != nullptr) {
        *view = body.first(static_cast<std::size_t>(copied));
    } else if (copied > 0) {
        std::memcpy(r.buffer, body.data(), static_cast<std::size_t>(copied));
    }
    SetStep(a.xlen, copied);

    int result;
    if (q.req == kEvtData || IsS9Report(q.req)) {
        // Data and S9 reports return the copied length unless the engine's rtn is negative; any
        // other event becomes -(req + 900), so req 5 gives -905, before FollowNotification and
        // NormaliseResult act on it.
        result = q.rtn < 0 ? q.rtn : copied;
    } else {
        result = -(q.req + 900);
    }
    QXS_UTRACE(a, 5, "RX", "CommRecv   req:%d rtn:%d did:0x%04x sf:0x%04x xid:0x%08x len:%d", q.req,
               q.rtn, *r.devid, *r.sf, *r.xid, copied);

    SetStep(a.xeps0, 220);
    FollowNotification(a, result, *r.devid, q.rtn);

    SetStep(a.xeps0, 222);
    result = NormaliseResult(result);
    if (result < 0) SetStep(a.xerr, result);
    // The header is handed out in host order; only kRecvWireHeader turns it to link order.
    if (r.head != nullptr) {
        std::memcpy(r.head, head, sizeof head);
        if ((r.mode & kRecvWireHeader) != 0) SwapHeaderForLink(a, r.head);
    }
    return result;
}

}  // namespace qx

int QXSCommRecv(qx::acb* a, int mode, int* devid, int* sf, std::uint32_t* xid, void* buffer,
                int size, void* head) noexcept {
    // buffer may be null only when size is 0 or less, since nothing is then copied.
    if (a == nullptr || devid == nullptr || sf == nullptr || xid == nullptr ||
        (buffer == nullptr && size > 0)) {
        return qx::kInvalid;
    }
    try {
        // Not zero-filled: only the bytes the queue writes are read.
        const std::size_t record_size = qx::QdtReadBufferSize(a->xmsgsize);
        const auto record = std::make_unique_for_overwrite<std::uint8_t[]>(record_size);
        return qx::CommRecvRecord(*a,
                                  {mode, devid, sf, xid, static_cast<std::uint8_t*>(buffer), size,
                                   static_cast<std::uint8_t*>(head)},
                                  {record.get(), record_size}, nullptr);
    } catch (...) {
        SetStep(a->xerr, qx::kNoMemory);
        return qx::kNoMemory;
    }
}
