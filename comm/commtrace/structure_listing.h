// The structure listing of a message body in the communication trace: one
// line per item (rendered by QXSMssgGetItemText), the closing ">" lines of the
// bracketed styles, and one line for a structure error.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "comm/mssg/mssg_context.h"

namespace qx {

// Width of the line buffer a listing line is rendered into, indent included.
inline constexpr int kListingLineSize = 2008;

// TRCTTYPE bits that shape the listing and the dumps.
namespace trcttype {
inline constexpr std::uint32_t kListing = 0x0001;
inline constexpr std::uint32_t kDump = 0x0002;
inline constexpr std::uint32_t kChunked = 0x0004;
inline constexpr std::uint32_t kWide = 0x0008;
inline constexpr std::uint32_t kStyleMask = 0x0070;
inline constexpr int kStyleShift = 4;
inline constexpr std::uint32_t kNaming = 0x0080;
inline constexpr std::uint32_t kFlat = 0x0400;  // no indentation, labels first
inline constexpr std::uint32_t kNameLine = 0x0800;
inline constexpr std::uint32_t kItemBytes = 0x1000;
inline constexpr std::uint32_t kConvert = 0x4000;
inline constexpr std::uint32_t kEscape = 0x8000;
}  // namespace trcttype

// Indent of listing and name lines: 2 blanks, none with TRCTTYPE 0x400.
[[nodiscard]] constexpr int ListingIndent(std::uint32_t type) noexcept {
    return (type & trcttype::kFlat) ? 0 : 2;
}

// Item rendering flags built from TRCTTYPE; direction 2 send, 3 receive, 0 any.
[[nodiscard]] int ListingItemFlags(std::uint32_t type, bool naming, int direction) noexcept;

// Text of a structure error code in the listing.
[[nodiscard]] std::string_view StructureErrorText(int code) noexcept;

// Walks the rest of the body of a started walk and hands every line to emit;
// `isError` marks the structure error line. Returns 0 or the structure error.
int WriteStructureListing(MssgGetContext& walk, std::span<const std::uint8_t> body,
                          std::uint32_t type, bool naming, int direction,
                          const std::function<void(std::string_view, bool isError)>& emit);

}  // namespace qx
