// Reading one SECS-II item of a body in place: its head, then (optionally) a copy of its
// values in host order. The building block of every walk over a body.
#pragma once

#include <cstdint>
#include <span>

namespace qx {

struct MssgItem {
    std::uint32_t itemType = 0;  // FormatCode in bits 0-7, CharsetCode in bits 16-31
    int format = 0;
    int unit = 0;                        // bytes per element, 0 for a list
    std::int32_t count = 0;              // elements (list: items that follow)
    std::int32_t offset = 0;             // body offset of the format byte
    std::int32_t size = 0;               // encoded size: format byte, length bytes, data
    std::span<const std::uint8_t> data;  // value bytes inside the body (022: after the code)
};

// Reads the item whose format byte is at `position`. Returns 0; -951 at the end of the
// body; -22 illegal format code; -42 length byte count 0; -7 when the item (or its
// length bytes, or a 022 item's code bytes) runs past the body; `count` is filled
// for -7 from the length read.
[[nodiscard]] int ReadItem(std::span<const std::uint8_t> body, std::int32_t position,
                           MssgItem& item) noexcept;

// Copies the item's values into `out` in host order. Text is NUL-terminated and, with
// kMssgConvert, 022 text converted into the local code; with kMssgOctal, ASCII and
// JIS-8 bytes that are not printable are written as octal escapes. Copies what fits
// and returns -28 when `out` is smaller than the data (text: than the data plus its
// NUL), else 0.
[[nodiscard]] int CopyItemValues(const MssgItem& item, int flags,
                                 std::span<std::uint8_t> out) noexcept;

}  // namespace qx
