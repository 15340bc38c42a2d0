// The converter's own settings, in section [CONVERTER] of the settings file:
//   METRICS   = 127.0.0.1:9464   address of the metrics and health endpoint (off when absent)
//   METRICSTOKEN = FILE          file holding the bearer token every request must carry
//                                (needed when METRICS is not a loopback address)
//   METRICSALLOW = 10.0.0.0/8, 192.168.1.7   client networks allowed (empty: any)
//   STUCKTIME = 60               seconds after which a relay that makes no
//                                progress counts as stuck (0: T3 + 15 s)
//   LINE      = line1            the line's name in the metrics (default: the
//                                settings file's name without its extension)
#pragma once

#include <string>
#include <string_view>

namespace qx::ops {

inline constexpr const char* kConverterSection = "CONVERTER";
inline constexpr const char* kDefaultMetricsHost = "127.0.0.1";

struct OpsSettings {
    std::string metrics;    // "host:port", ":port" or "port"; empty: endpoint off
    std::string token_file; // empty: no token
    std::string allow;      // allow-list text; empty: any client
    int stuck_seconds = 0;  // 0: automatic
    std::string line;       // LINE; empty: not set
};

// The line's name: LINE of [CONVERTER], else the file name of the settings
// without extension ("line1" for /etc/brevonix/line1.ini); "" without a file.
std::string LineName(const std::string& ini_path);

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
