// The converter's own settings, in section [CONVERTER] of the settings file:
//   METRICS   = 127.0.0.1:9464   address of the metrics and health endpoint (off when absent)
//   STUCKTIME = 60               seconds after which a relay that makes no
//                                progress counts as stuck (0: T3 + 15 s)
#pragma once

#include <string>
#include <string_view>

namespace qx::ops {

inline constexpr const char* kConverterSection = "CONVERTER";
inline constexpr const char* kDefaultMetricsHost = "127.0.0.1";

struct OpsSettings {
    std::string metrics;    // "host:port", ":port" or "port"; empty: endpoint off
    int stuck_seconds = 0;  // 0: automatic
};

// Reads [CONVERTER] of the file; a missing file or section gives the defaults.
OpsSettings ReadOpsSettings(const std::string& ini_path);

struct Endpoint {
    std::string host;
    int port = 0;
};
// Splits "host:port", "[v6]:port", ":port" or "port" (host: loopback).
// False for a missing or invalid port (0 is allowed: any free port).
bool ParseEndpoint(std::string_view text, Endpoint& out);

}  // namespace qx::ops
