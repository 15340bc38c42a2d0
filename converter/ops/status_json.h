// JSON texts of the endpoint: /health (verdict and reason) and /status
// (links, peers, states and since when, last message times, counters).
#pragma once

#include <string>

#include "converter/ops/ops_view.h"

namespace qx::ops {

std::string HealthJson(const Health& health);
std::string StatusJson(const OpsView& view);

}  // namespace qx::ops
