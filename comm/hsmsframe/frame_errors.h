// Socket results as the framing layer reports them. Internal to the module.
#pragma once

#include <climits>

#include "util/base/sys_result.h"

namespace qx {

// Maps the system errors "connection reset" and "address in use" to the
// framing codes -107 and -100; other results pass unchanged (an errno stays
// an errno).
[[nodiscard]] SysResult MapSocketError(SysResult r) noexcept;


}  // namespace qx
