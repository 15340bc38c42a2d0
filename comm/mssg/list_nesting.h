// List nesting of a walk: which list levels are open after each decoded item.
#pragma once

#include <cstdint>

#include "comm/mssg/mssg_context.h"

namespace qx {

// Counts the item in the open levels, closing every level that was already complete,
// and returns the item's depth (0 at top level). A list item then opens a level with
// its element count while fewer than kMssgMaxDepth levels are open; an empty list opens
// one too, closed by the next item.
int StepListNesting(MssgGetContext& ctx, bool isList, std::int32_t count) noexcept;

}  // namespace qx
