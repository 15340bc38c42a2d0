/*
 * Tracks a walk's open list levels in ctx.depth, with per-level expected counts and items seen.
 */
#include "comm/mssg/list_nesting.h"

namespace qx {

int StepListNesting(MssgGetContext& ctx, bool isList, std::int32_t count) noexcept {
    while (ctx.depth > 0) {
        const auto level = static_cast<std::size_t>(ctx.depth - 1);
        // An item past a level's count shows the level was complete: the level closes, and the
        // item is counted in the parent instead.
        if (++ctx.seen[level] <= ctx.counts[level]) {
            break;
        }
        ctx.seen[level] = 0;
        ctx.counts[level] = 0;
        --ctx.depth;
    }
    const int depth = ctx.depth;
    if (isList && ctx.depth < kMssgMaxDepth) {
        const auto level = static_cast<std::size_t>(ctx.depth);
        ctx.counts[level] = count;
        ctx.seen[level] = 0;
        ++ctx.depth;
    }
    return depth;
}

}  // namespace qx
