// Options of the soak binary: short mode by default (CI), long mode with
// --minutes N (or QX_SOAK_MINUTES), rate per direction with --rate N.
#pragma once

#include <cstdint>

namespace qx::soak {

struct SoakOptions {
    double minutes = 0;  // 0: short mode
    double rate = 40;    // primaries per second, each direction
    std::uint32_t seed = 1;
    std::size_t window = 8;  // primaries outstanding per direction (--window)
    bool faults = true;      // --no-faults: traffic only, to measure the pace
    // A primary delivered twice fails the run. --no-strict or QX_SOAK_STRICT=0
    // only counts such copies (--strict is still accepted).
    bool strict = true;
    bool verbose = false;  // --verbose or QX_SOAK_VERBOSE: one line per fault
};

// Takes the soak's own options out of argv (gtest sees the rest); environment
// variables QX_SOAK_MINUTES, QX_SOAK_RATE and QX_SOAK_SEED are read first.
void ParseSoakOptions(int* argc, char** argv);
const SoakOptions& Options();

}  // namespace qx::soak
