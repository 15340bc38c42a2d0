#include "comm/block/acb.h"

#include <memory>

namespace qx {

void acb::Reset() noexcept {
    // Every member owns what it holds, so destroying the block closes queues,
    // trace files and locks; building it anew gives the zero state.
    std::destroy_at(this);
    std::construct_at(this);
}

}  // namespace qx
