/*
 * Sends S9F11 back to the originator when its forward was refused as too long. This happens only
 * for a primary that waits for a reply, only outside stream 9, and only while link a's DEVMODE
 * allows it. The body carries the refused message's header. The send is counted only if it
 * succeeds, but it is shown on a's pane either way.
 */
#include "converter/core/relay_refusal.h"

#include <cstring>

#include "comm/block/modes.h"
#include "converter/core/conv_counters.h"
#include "converter/core/conv_state.h"
#include "util/base/result.h"

namespace qx::conv {
namespace {

constexpr int kS9F11 = 0x090B;
constexpr std::uint8_t kBinaryItem10[2] = {0x21, 0x0A};  // binary, one length byte, 10
constexpr int kErrorBodySize = 12;

}  // namespace

void AnswerRefusal(int a, const qx::cdt& r, int code) noexcept {
    if (code != kTooLarge) return;
    // An odd function with the W bit set marks a primary that waits for a reply; replies and
    // W-less primaries get nothing.
    const bool w_primary = (r.sf & kSfWBit) != 0 && (r.sf & 1) != 0;
    if (!w_primary || ((r.sf >> 8) & 0x7F) == 9) return;
    acb* link = Engine().link[a].get();
    if ((SettingsNow(link)->devmode & devmode::kNoS9F11) != 0) return;
    // The body names the refused message: its header as it was on the line.
    std::uint8_t body[kErrorBodySize] = {kBinaryItem10[0], kBinaryItem10[1]};
    std::memcpy(body + 2, r.head, 10);
    (void)QXSCommConvHead(link, body + 2, 0);
    std::uint8_t head[10]{};
    const std::int64_t sent =
        QXSCommSendEx(link, 0, r.did, kS9F11, 0, body, kErrorBodySize, head, nullptr);
    // A failed send is shown with xid 0 and its error code where the length would go.
    const auto xid = sent >= 0 ? static_cast<std::uint32_t>(sent) : 0u;
    if (sent >= 0) CountS9Sent(a, 11);
    QXSConvTraceLine(kConvSend | (a << 7), r.did, kS9F11, xid, head, body,
                     sent < 0 ? static_cast<int>(sent) : kErrorBodySize);
}

}  // namespace qx::conv
