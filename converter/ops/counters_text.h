// The converter's counters as a small plain-text table, for people: the
// desktop program's counters dialog shows it.
#pragma once

#include <string>

#include "converter/ops/ops_view.h"

namespace qx::ops {

std::string CountersText(const OpsView& view);

}  // namespace qx::ops
