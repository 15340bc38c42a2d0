// Formatting of dump lines: a block of bytes as labelled lines of typed
// elements with a character column.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

namespace qx::trace {

// Calls emit(text, first) for every line to be written: the first and the last
// line always, other lines when they hold a non-zero byte and start below
// limit (0 = no limit). The text passed to emit is NUL-terminated.
void FormatDump(int dump_flags, const char* label, std::span<const unsigned char> data, long limit,
                const std::function<void(std::string_view, bool)>& emit);

}  // namespace qx::trace
