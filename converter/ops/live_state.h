// What the live page shows besides the lines, as one JSON object: both status
// texts, the links' states, the counters a person reads, the open
// transactions with their age against T3, and the health verdict.
#pragma once

#include <cstdint>
#include <string>

#include "converter/ops/ops_view.h"

namespace qx::ops {

std::string LiveStateJson(const OpsView& view, std::int64_t steady_ms);

}  // namespace qx::ops
