// State calls of the library interface that write the application's block,
// so that no module outside the link has to.
#include "comm/api/qxscomm.h"
#include "comm/block/acb.h"
#include "comm/block/link_state.h"
#include "util/base/result.h"

namespace qx {

int CommDropLinkStates(acb* a) noexcept {
    if (a == nullptr) return kInvalid;
    if (EngineOwnsStates(*a)) return 0;
    for (auto& d : a->devst) d.store(kNotConnected);
    a->xstat.store(kNotConnected);
    // A send waiting for the selection sees the change at once.
    a->statewake.Wake();
    return 1;
}

}  // namespace qx
