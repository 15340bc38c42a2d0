// Normalisation of results whose kind the interface knows: a library code is
// never taken for a negated errno of the same value, and only a system error
// is folded by the errno table.
#pragma once

#include "util/base/sys_result.h"

namespace qx {

// The interface's code for a typed result: a system error by the errno table
// (unknown ones come back negated), a library code by the code table (-120 no
// data to -951, -40 to -251), anything else unchanged.
[[nodiscard]] int NormaliseResult(SysResult result) noexcept;

// The typed form of a result field of an engine record, where a system error
// travels as its errno negated (or in the other platform's numbering) and the
// codes of the code table as themselves.
[[nodiscard]] SysResult ResultFromRecord(int rtn) noexcept;

}  // namespace qx
