// Command line of the console program: the desktop program's options (+i, +s,
// +h, +S, -h) plus display switches, --help and --version.
#pragma once

#include <string>
#include <vector>

namespace qx::cli {

inline constexpr std::size_t kIniWidth = 256;
inline constexpr std::size_t kSectionWidth = 32;

struct CliOptions {
    std::string ini;                  // empty: Brevonix.ini next to the executable
    std::string secs;                 // empty: "SECS"
    std::string hsms;                 // empty: "HSMS"
    int display = 0;                  // kConvListDisplay / kConvHexDisplay / kConvNoTypeCheck
    bool usage = false;               // -h, --help
    bool version = false;             // --version
    bool check = false;               // --check: print the settings check, do not start
    std::string metrics;              // --metrics ADDRESS:PORT (empty: the settings decide)
    std::string metrics_token;        // --metrics-token FILE (empty: the settings decide)
    bool diagnose = false;            // --diagnose: write the diagnostics bundle and end
    bool no_bodies = false;           // --no-bodies: the bundle's traces without message bodies
    std::vector<std::string> errors;  // one text per rejected argument
};

// Reads argv[1..]; never fails: rejected arguments are listed in `errors`.
CliOptions ParseCommandLine(int argc, const char* const* argv);

// The usage text with the program name inserted.
std::string UsageText(const std::string& program);

}  // namespace qx::cli
