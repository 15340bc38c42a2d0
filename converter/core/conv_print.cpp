#include <cstdarg>
#include <cstdio>
#include <string>

#include "converter/core/conv_state.h"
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
    const ConvPrintCallback print = Output().print.load();
    if (print == nullptr) return;
    try {
        std::string line(text.substr(0, kTextLimit));
        if (line.empty() || line.back() != '\n') line += "\r\n";
        print(flags & kConvPane1, line.c_str());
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
