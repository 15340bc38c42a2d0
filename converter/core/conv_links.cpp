// Reading the converter's links through the library's public views.
#include "comm/api/link_settings.h"
#include "converter/core/conv_state.h"

namespace qx::conv {

std::shared_ptr<const AcbSettings> SettingsNow(const acb* a) noexcept {
    std::shared_ptr<const AcbSettings> cfg;
    if (QXSCommGetCurrentSettings(a, &cfg) == 0 && cfg) return cfg;
    // No block: the all-zero set, as an unloaded block reads.
    static const AcbSettings kNone{};
    return {std::shared_ptr<const void>{}, &kNone};
}

}  // namespace qx::conv
