// The receive callback of both links: show the record on its own pane and
// forward data messages unchanged on the other link.
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "converter/core/conv_state.h"
#include "converter/core/relay_refusal.h"
#include "util/base/result.h"

namespace {

// Requests 66 to 69 report S9 messages the library itself sent on the link.
bool IsOwnS9Report(int req) {
    return req >= 66 && req <= 69;
}

}  // namespace

void QXSConvRelay(std::uint64_t cell, const qx::cdt* record) noexcept {
    using namespace qx::conv;
    EngineState& e = Engine();
    const auto* index = reinterpret_cast<const int*>(cell);
    if (record == nullptr || (index != &e.cell[0] && index != &e.cell[1])) return;
    const int a = index == &e.cell[0] ? 0 : 1;
    const int b = 1 - a;
    const qx::cdt& r = *record;

    const int kind = IsOwnS9Report(r.req) ? kConvSend : kConvReceive;
    QXSConvTraceLine(kind | (a << 7), r.did, r.sf, r.xid, r.head, r.body, r.rtn);
    if (e.closing.load() != kIdle || kind != kConvReceive || r.req != 0 || r.rtn < 0) return;

    std::shared_lock forwarding(e.forward_mu);
    if (e.closing.load() != kIdle) return;
    std::uint8_t head[10];
    std::memcpy(head, r.head, sizeof head);
    const auto sent =
        QXSCommSendEx(&e.link[b], 0x8000, r.did, r.sf, r.xid, r.body, r.rtn, head, nullptr);
    if (sent < 0) {
        const int code = static_cast<int>(sent);
        // The head line of the refused message shows its own length.
        qx::SetStep(e.link[b].xlen, r.rtn);
        QXSConvPrint((b << 7) | kConvFormat, "メッセージ送信エラー (%d)", code);
        QXSConvTraceLine(kConvSend | (b << 7), r.did, r.sf, r.xid, head, r.body, code);
        AnswerRefusal(a, r, code);
    } else {
        QXSConvTraceLine(kConvSend | (b << 7), r.did, r.sf, r.xid, head, r.body, r.rtn);
    }
}
