// One SECS-II item as one line of text, and back. The walk and build contexts are
// those of the item codec; a walk started with naming also shows item names.
#pragma once

#include <cstdint>

#include "comm/mssg/mssg.h"
#include "comm/mssgtext/item_text_format.h"

namespace qx {

// Flag bits of the text operations (with the codec's kMssgConvert and kMssgOctal).
inline constexpr int kTextChunked = 0x4;   // long items continue on further lines
inline constexpr int kTextStyleShift = 4;  // bits 4-6: text style
inline constexpr int kTextStyleMask = 0x70;
inline constexpr int kTextNames = 0x80;       // show item names of a matched message
inline constexpr int kTextDumpWide = 0x200;   // dump column 72 and 20 bytes
inline constexpr int kTextDumpShift = 0x400;  // dump column + 2
inline constexpr int kTextDump = 0x800;       // append the item's encoded bytes

inline constexpr int kTextChunkValues = 20;  // values per line in chunked rendering
inline constexpr int kTextChunkChars = 100;  // text characters per line in chunked rendering

}  // namespace qx

// Renders the next item, or the next chunk of an item begun by an earlier call, into
// line (size bytes, always NUL-terminated). Returns the item's list depth (>= 0), or a
// negative code of QXSMssgGetItem (-951 at the end of the body; -9 not open; -22 for
// bad arguments). itemType and count (either may be null) receive the item's type
// word and element count, also for a structure error.
[[nodiscard]] int QXSMssgGetItemText(qx::MssgGetContext* ctx, int flags, const void* body,
                                     std::uint32_t* itemType, int* count, char* line,
                                     int size) noexcept;

// Reads one line in the style of flag bits 4-6 and appends it as one item. A line that
// starts with ">" is accepted and ignored in styles 2 and 4. Other flags as for
// QXSMssgPutItem (kMssgConvert converts 022 text, kMssgOctal resolves escapes).
// Returns 0; -9 not open; -22 a line that names no format or holds a bad value;
// the results of QXSMssgPutItem.
[[nodiscard]] int QXSMssgPutItemText(qx::MssgPutContext* ctx, int flags, void* body,
                                     const char* line) noexcept;
