// The library's version texts, filled by the build from the project version.
#include "comm/api/version.h"

#include "comm/api/qxscomm.h"

namespace qx {

const char* const kQxsVersion = QX_VERSION;
const char* const kQxsDate = QX_VERSION_DATE;

}  // namespace qx

const char* QXSCommVersion() noexcept {
    return qx::kQxsVersion;
}
