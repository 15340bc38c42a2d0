// The library's public form of a result code: socket and system errors folded
// into the library's own codes, as the application interface reports them.
#pragma once

namespace qx {

// Returns the folded code; codes without a folding come back unchanged.
[[nodiscard]] int PublicResultCode(int code) noexcept;

}  // namespace qx
