// Record prefix and wall-clock breakdown of the trace writer.
#pragma once

#include <cstddef>
#include <span>

#include "util/trace/trace.h"

namespace qx::trace {

// Local calendar fields of one clock reading.
struct LocalStamp {
    int yyyymmdd = 0;
    int hhmmss = 0;
    int ms = 0;
};
LocalStamp BreakDown(TraceTime t) noexcept;
TraceTime SystemNow() noexcept;

// Fields of one record besides its text.
struct RecordHead {
    int attr = 0;
    int mark = 0;  // 0 ":", 1 "+", 2 "-"
    LocalStamp stamp;
    int pid = 0;
    int level = 0;
    const char* source = nullptr;
    int line = 0;
    const char* function = nullptr;
    const char* category = nullptr;
};

// Room kept at the end of a record buffer for the line end and the NUL.
inline constexpr std::size_t kLineEndRoom = 3;

// Writes the prefix into out (NUL-terminated); returns its length, always below
// out.size() - kLineEndRoom.
std::size_t FormatPrefix(std::span<char> out, const RecordHead& head) noexcept;

// Appends "\r\n" (attr 0x8000) or "\n" at len; out must have kLineEndRoom spare.
std::size_t AppendLineEnd(char* out, std::size_t len, int attr) noexcept;

}  // namespace qx::trace
