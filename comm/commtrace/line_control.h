// SECS-I line-control lines: one per character, length byte and block that
// crosses the line, written at level 6 as kind 13 (receive side, "RT") or 14
// (send side, "ST").
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>
#include <span>

#include "comm/block/acb.h"

namespace qx {

// Direction printed at the start of the line.
enum LineDirection : int {
    kLineControl = 0,   // "Control"
    kLineReceive = 1,   // "Receive"; a block shows its length in parentheses
    kLineSend = 2,      // "Send"
    kLineControl3 = 3,  // "Control"
};

// What the bytes are.
enum class LineItem {
    kCharacter,   // one line-control character
    kLengthByte,  // the length byte of a block
    kBlock,       // a whole block: length byte, header, data, checksum
};

inline constexpr int kLineControlLevel = 6;

// Formats one line into out (NUL-terminated, cut to fit); returns its length.
// A block shorter than its length byte says shows zeros for the missing bytes.
std::size_t FormatLineControl(int direction, LineItem item, std::span<const std::uint8_t> bytes,
                              std::span<char> out) noexcept;

// Writes the line as a record of kind 13 or 14; nothing is formatted when the
// level filters it out.
void TraceLineControl(acb& a, int kind, int direction, LineItem item,
                      std::span<const std::uint8_t> bytes,
                      std::source_location where = std::source_location::current()) noexcept;

}  // namespace qx
