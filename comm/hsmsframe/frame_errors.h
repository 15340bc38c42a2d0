// Socket results as the framing layer reports them. Internal to the module.
#pragma once

#include <climits>

#include "util/base/sys_result.h"

namespace qx {

// Maps the system errors "connection reset" and "address in use" to the
// framing codes -107 and -100; other results pass unchanged (an errno stays
// an errno).
[[nodiscard]] SysResult MapSocketError(SysResult r) noexcept;

// The int that TCPRead and TCPWrite return for an internal result: a count or
// code as it is, any other system error as its errno negated.
[[nodiscard]] constexpr int FrameReturn(SysResult r) noexcept {
    return r.Negated();
}

}  // namespace qx
