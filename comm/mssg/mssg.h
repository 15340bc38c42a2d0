// Building and walking SECS-II bodies item by item. Every entry point checks its
// arguments and context and returns 0 (or a length) on success, a negative code on
// failure; none throws.
#pragma once

#include <cstdint>

#include "comm/mssg/item_format.h"
#include "comm/mssg/item_reader.h"
#include "comm/mssg/mssg_connection.h"
#include "comm/mssg/mssg_context.h"
#include "comm/mssg/mssg_flags.h"
#include "comm/mssg/secs_header.h"

// Starts building a body in the caller's buffer of `capacity` bytes. With a connection
// and neither kMssgConvert nor kMssgExplicitSize, takes its message-access lock until
// QXSMssgPutEnd. `maxSize` is used only with kMssgExplicitSize. Returns 0 or -22.
[[nodiscard]] int QXSMssgPutInit(qx::MssgPutContext* ctx, int flags, void* body, int capacity,
                                 qx::MssgConnection* conn, int maxSize = 0) noexcept;

// Appends one item. `values`: a NUL-terminated string for text formats (null: empty),
// else `count` elements in host order (null only with count 0). Flag bits 8-9 give the
// minimum number of length bytes. Returns 0; -9 not open; -22 illegal format code,
// missing values or a count out of range; -28 the item does not fit (body unchanged);
// -12 no memory for a text conversion.
[[nodiscard]] int QXSMssgPutItem(qx::MssgPutContext* ctx, int flags, void* body,
                                 std::uint32_t itemType, int count, const void* values) noexcept;

// Ends building; returns the body length, or -9 when the context is not open.
int QXSMssgPutEnd(qx::MssgPutContext* ctx) noexcept;

// Starts walking a body of `length` bytes. `head` (host order) and `name` serve naming
// (flag kMssgOctal): the matched message's name is written to `name` (`nameSize` bytes,
// empty when none matches). Locking as for QXSMssgPutInit. Returns 0, -22 for bad
// arguments, -12 when the large value buffer cannot be had.
[[nodiscard]] int QXSMssgGetInit(qx::MssgGetContext* ctx, int flags, const void* body, int length,
                                 qx::MssgConnection* conn, const qx::SecsHeader* head = nullptr,
                                 char* name = nullptr, int nameSize = 0, int maxSize = 0) noexcept;

// Decodes the next item into `values` (`size` bytes) in host order; outputs the item
// type word, unit size and element count (any may be null). Returns 0; -951 at the end;
// -9 not open; -22, -42, -7 structure errors (position stays at the item); -28 without
// a value buffer (position stays) or with one smaller than the data (position moves on).
[[nodiscard]] int QXSMssgGetItem(qx::MssgGetContext* ctx, int flags, const void* body,
                                 std::uint32_t* itemType, int* unit, int* count, void* values,
                                 int size) noexcept;

// Ends a walk: frees the large value buffer and releases the lock. 0, or -9.
int QXSMssgGetEnd(qx::MssgGetContext* ctx) noexcept;

namespace qx {

// Appends one item whose text length lies between `minCount` and `maxCount` (no
// maximum when `maxCount` <= 0; exactly that length when both are equal). Non-text
// formats take `maxCount` as the element count. Results as QXSMssgPutItem.
[[nodiscard]] int PutItem(MssgPutContext& ctx, int flags, std::uint8_t* body,
                          std::uint32_t itemType, std::int32_t minCount, std::int32_t maxCount,
                          const void* values) noexcept;

// Walk step shared by the structured renderings: decodes the next item into the
// context's value buffer, advances past it and updates the list nesting. Returns the
// item's depth (>= 0) or a negative code as QXSMssgGetItem (-28 only when the value
// buffer is too small).
[[nodiscard]] int WalkItem(MssgGetContext& ctx, int flags, const std::uint8_t* body,
                           MssgItem& item) noexcept;

}  // namespace qx
