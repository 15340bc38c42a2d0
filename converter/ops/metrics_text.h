// The converter's metrics in the Prometheus text exposition format (0.0.4):
// one family per metric name, HELP and TYPE first, label link="secs"/"hsms".
#pragma once

#include <string>

#include "converter/ops/ops_view.h"

namespace qx::ops {

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// The exposition of a view and the converter's counters.
std::string MetricsText(const OpsView& view);

}  // namespace qx::ops
