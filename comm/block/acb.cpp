#include "comm/block/acb.h"

#include <memory>

#include "comm/block/view_lock.h"

namespace qx {

void acb::Reset() noexcept {
    // A reader of the block's status or settings on another thread waits
    // until the block is whole again.
    const auto change = ChangeBlockView(this);
    // Every member owns what it holds, so destroying the block closes queues,
    // trace files and locks; building it anew gives the zero state.
    std::destroy_at(this);
    std::construct_at(this);
}

}  // namespace qx
