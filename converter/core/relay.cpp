// The receive callback of both links: forward data messages unchanged on the
// other link, then show the record on its own pane and the send on the other.
#include <cstring>
#include <mutex>
#include <shared_mutex>

#include "converter/core/conv_counters.h"
#include "converter/core/conv_state.h"
#include "converter/core/open_transactions.h"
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

    const std::int64_t taken = CountTaken(a, r);
    OpenTx().Taken(a, r);
    // The record's place and time on its pane are taken now, as it arrives; its
    // lines are made after the forward, so the message never waits for them.
    const int kind = IsOwnS9Report(r.req) ? kConvSend : kConvReceive;
    PaneSlot received(a);
    const auto showReceived = [&] {
        received.Fill([&] {
            TraceRecord(kind | (a << 7), received.Stamp(), r.did, r.sf, r.xid, r.head, r.body,
                        r.rtn);
        });
    };
    if (e.closing.load() != kIdle || kind != kConvReceive || r.req != 0 || r.rtn < 0) {
        showReceived();
        return;
    }

    std::shared_lock forwarding(e.forward_mu);
    if (e.closing.load() != kIdle) {
        showReceived();
        return;
    }
    // Placed before the send, so a reply that comes back on link b is shown after it.
    PaneSlot sent(b);
    std::uint8_t head[10];
    std::memcpy(head, r.head, sizeof head);
    ForwardBegin(a);
    // Opened before the send: the reply may come back before the send returns.
    OpenTx().Sent(b, r.did, r.sf, r.xid, SteadyMs());
    const auto result = QXSCommSendEx(e.link[b].get(), qx::kSendKeepXid, r.did, r.sf, r.xid, r.body,
                                      r.rtn, head, nullptr);
    ForwardEnd(a, r, static_cast<int>(result), taken);
    if (result < 0) OpenTx().Cancel(b, r.xid);
    showReceived();
    sent.Fill([&] {
        if (result < 0) {
            const int code = static_cast<int>(result);
            QXSConvPrint((b << 7) | kConvFormat, "メッセージ送信エラー (%d)", code);
            // The head line of the refused message shows its own length.
            TraceRecord(kConvSend | (b << 7), sent.Stamp(), r.did, r.sf, r.xid, head, r.body, code,
                        r.rtn, ErrorOrigin::kRefusedSend);
        } else {
            TraceRecord(kConvSend | (b << 7), sent.Stamp(), r.did, r.sf, r.xid, head, r.body,
                        r.rtn);
        }
    });
    // The sender hears of the refusal after the refused forward has its lines placed.
    if (result < 0) AnswerRefusal(a, r, static_cast<int>(result));
}
