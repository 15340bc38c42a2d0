// Structure listing of a body, one item per line; the bracketed styles close
// every list with a ">" line.
#include <cstdio>
#include <memory>
#include <string>

#include "comm/api/comm_mssg.h"
#include "comm/mssg/mssg.h"
#include "comm/mssgtext/item_text_format.h"
#include "comm/mssgtext/mssgtext.h"
#include "converter/core/conv_state.h"
#include "util/base/result.h"

namespace qx::conv {
namespace {

inline constexpr int kItemLine = 1024;

void PrintClose(int pane, int width) {
    PrintText(pane, std::string(static_cast<std::size_t>(width), ' ') + ">");
}

}  // namespace
}  // namespace qx::conv

int QXSConvListMessage(int flags, const void* body, int length, const void* /*header*/) noexcept {
    using namespace qx::conv;
    try {
        const int pane = flags & kConvPane1;
        qx::acb* a = Engine().link[pane ? 1 : 0].get();
        const int kind = flags & 3;
        const int direction = kind == kConvReceive ? 0x3000 : kind == kConvSend ? 0x2000 : 0;
        const int walkFlags = (flags & 0x74) | direction;
        const bool bracket = qx::IsBracketStyle(qx::TextStyle(flags));
        static const std::uint8_t kEmpty = 0;
        if (body == nullptr) {
            body = &kEmpty;
            length = 0;
        }

        // One walker per thread, reused: a fresh one clears its 64 kB value buffer.
        thread_local const auto ctx = std::make_unique<qx::MssgGetContext>();
        // With the link's definitions and message-access lock while it is
        // open; without a connection otherwise.
        int start = a != nullptr
                        ? QXSCommGetInit(a, ctx.get(), walkFlags, body, length, nullptr, nullptr, 0)
                        : qx::kNotOpen;
        if (start == qx::kNotOpen) {
            start = QXSMssgGetInit(ctx.get(), walkFlags, body, length, nullptr);
        }
        if (start < 0) {
            QXSConvPrint(pane | kConvFormat, "SECS Message format error (%d)", start);
            return 0;
        }
        char line[kItemLine];
        int last = 0;  // depth of the previous item
        int result = 0;
        std::uint32_t itemType = 0;
        int count = 0;
        for (;;) {
            result = QXSMssgGetItemText(ctx.get(), walkFlags | 0x4000, body, &itemType, &count,
                                        line, sizeof line);
            if (result < 0) break;
            if (bracket) {
                for (int level = last; level > result; --level) PrintClose(pane, 2 * level);
            }
            QXSConvPrint(pane | kConvFormat, "  %s", line);
            if (bracket && qx::ItemFormat(itemType) == 0 && count == 0) {
                PrintClose(pane, 2 * result + 2);
            }
            last = result;
        }
        if (result != qx::kNoRecord) {
            QXSConvPrint(pane | kConvFormat,
                         "  MESSAGE STRUCTURE ERROR (%d) [%s]  form=%03o #item=%d", result,
                         qx::StructureErrorText(result, true), qx::ItemFormat(itemType), count);
        }
        if (bracket) {
            for (int level = last; level >= 1; --level) PrintClose(pane, 2 * level);
        }
        QXSMssgGetEnd(ctx.get());
    } catch (...) {
        // Out of memory: the listing is not shown.
    }
    return 0;
}
