// The message trace: the record written for every message sent or received
// and for most protocol events. A summary line, then optionally the message's
// name, its structure listing and hexadecimal dumps of header and body.
#pragma once

#include <cstdint>
#include <source_location>
#include <span>

#include "comm/block/acb.h"
#include "comm/mssg/secs_header.h"
#include "util/base/sys_result.h"

namespace qx {

class MdTableSet;

// Writer flags of the lines of a message trace.
inline constexpr int kTraceFlagsStatus = 0x80;   // a status line on its own
inline constexpr int kTraceFlagsSummary = 0x90;  // first line of a message group
inline constexpr int kTraceFlagsFollow = 0xA0;   // name, listing lines

// Writes the message trace. `head` is in host order (null for status lines);
// `length` is the body length or a negative result code; `body` holds at least
// `length` bytes. `definitions` names the message and its items (TRCTTYPE
// 0x80); null takes the block's `trcdefs` (none loaded: no naming). Trace
// failures never reach the caller.
void TraceMessage(acb& a, int kindWord, const SecsHeader* head, std::span<const std::uint8_t> body,
                  int length, int level, MdTableSet* definitions = nullptr,
                  std::source_location where = std::source_location::current()) noexcept;

// The same for a typed result: a success is the body length; a failure shows
// its int (a system error as its errno negated) and, as its public code, the
// fold of its kind, so a library code is never folded as if it were an errno.
void TraceMessage(acb& a, int kindWord, const SecsHeader* head, std::span<const std::uint8_t> body,
                  SysResult result, int level, MdTableSet* definitions = nullptr,
                  std::source_location where = std::source_location::current()) noexcept;

// A status or error line without header (CONNECT, ACCEPT, SHUTDOWN, timeouts).
inline void TraceStatus(acb& a, int kindWord, int result, int level,
                        std::source_location where = std::source_location::current()) noexcept {
    TraceMessage(a, kindWord, nullptr, {}, result, level, nullptr, where);
}
inline void TraceStatus(acb& a, int kindWord, SysResult result, int level,
                        std::source_location where = std::source_location::current()) noexcept {
    TraceMessage(a, kindWord, nullptr, {}, result, level, nullptr, where);
}

}  // namespace qx
