#include <cstdarg>
#include <cstdio>
#include <string>

#include "converter/core/conv_state.h"
#include "converter/core/pane_order.h"
#include "util/base/result.h"

namespace qx::conv {
namespace {

inline constexpr std::size_t kFormatBuffer = 4096;
inline constexpr std::size_t kTextLimit = 4139;

}  // namespace

OutputState& Output() noexcept {
    static OutputState state;
    return state;
}

EngineState& Engine() noexcept {
    static EngineState state;
    return state;
}

void PrintText(int flags, std::string_view text) noexcept {
    if (Output().print.load() == nullptr) return;
    try {
        std::string line(text.substr(0, kTextLimit));
        if (line.empty() || line.back() != '\n') line += "\r\n";
        const int pane = (flags & kConvPane1) ? 1 : 0;
        // Inside a record the line joins it; otherwise it is a record of its own.
        if (CollectLine(pane, line)) return;
        PaneSlot slot(pane);
        slot.Fill([&] { CollectLine(pane, line); });
    } catch (...) {
        // Out of memory: the line is lost, the caller goes on.
    }
}

}  // namespace qx::conv

int QXSConvPrint(int flags, const char* format, ...) noexcept {
    if (format == nullptr) return qx::kInvalid;
    if (!(flags & kConvFormat)) {
        qx::conv::PrintText(flags, format);
        return 0;
    }
    char buffer[qx::conv::kFormatBuffer];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    qx::conv::PrintText(flags, buffer);
    return 0;
}
