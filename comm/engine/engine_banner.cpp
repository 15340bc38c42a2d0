/*
 * Builds the trace header, start and stop lines from one format helper. It fills in the library
 * version, pointer width, date and build tool, and for the banner and start line also the build
 * date and time.
 */
#include "comm/engine/engine_banner.h"

#include <cstdio>

#include "comm/api/version.h"

namespace qx {
namespace {

std::string Format(const char* format, bool build) {
    // Output longer than 511 characters is cut short by snprintf rather than overflowing the
    // buffer.
    char buf[512];
    if (build) {
        std::snprintf(buf, sizeof buf, format, kQxsVersion, kQxsPointerBits, kQxsDate,
                      kQxsBuildTool, kQxsBuildDate, kQxsBuildTime);
    } else {
        // The stop line's format has four conversions, matching the four arguments of this branch.
        std::snprintf(buf, sizeof buf, format, kQxsVersion, kQxsPointerBits, kQxsDate,
                      kQxsBuildTool);
    }
    return buf;
}

}  // namespace

std::string EngineBanner() {
    return Format("RE-Daruduv [QXS:%s(%dbit) DATE:%s by %s] .. [%s %s]", true);
}

std::string EngineStartLine() {
    return Format(
        "RE-Daruduv SECS/HSMS Communication library [QXS:%s(%dbit) DATE:%s by %s] .. [%s %s] Start",
        true);
}

std::string EngineStopLine() {
    return Format("RE-Daruduv SECS/HSMS Communication library [QXS:%s(%dbit) DATE:%s by %s] Stop",
                  false);
}

}  // namespace qx
