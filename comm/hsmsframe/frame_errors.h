// Socket results as the framing layer reports them. Internal to the module.
#pragma once

#include <climits>

namespace qx {

// Maps "connection reset" to -107 and "address in use" to -100; other codes
// pass unchanged.
[[nodiscard]] int MapSocketError(int code) noexcept;

}  // namespace qx
