// The library's public form of a result code: system errors folded into the
// library's own codes, as the application interface reports them. The one
// table of these folds; the interface's normalisation uses it too.
#pragma once

#include "util/base/sys_result.h"

namespace qx {

// The public code of a typed result: a system error by the errno table
// (unknown ones come back negated), a library code by the code table (-120 no
// data to -951, -40 to -251), anything else unchanged.
[[nodiscard]] int PublicResultCode(SysResult result) noexcept;

// The typed form of an int whose kind was not kept: a code of the code table,
// or a count, as itself; any other negative value taken for a negated errno.
[[nodiscard]] SysResult TypedByValue(int code) noexcept;

// The public code of an int whose kind was not kept (PublicResultCode of
// TypedByValue): a library code that equals a negated errno is folded as one.
// Typed results take the overload above.
[[nodiscard]] int PublicResultCode(int code) noexcept;

}  // namespace qx
