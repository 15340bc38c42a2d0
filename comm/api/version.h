// Version texts written at the head of the library's trace files.
#pragma once

namespace qx {

// Version and version date (YYMMDD.HHMM) of the library, filled by the build
// from the project version (version.cpp).
extern const char* const kQxsVersion;
extern const char* const kQxsDate;
inline constexpr int kQxsPointerBits = static_cast<int>(sizeof(void*) * 8);
#if defined(__clang__)
inline constexpr const char* kQxsBuildTool = "clang " __clang_version__;
#elif defined(__GNUC__)
inline constexpr const char* kQxsBuildTool = "g++ " __VERSION__;
#else
inline constexpr const char* kQxsBuildTool = "c++";
#endif
inline constexpr const char* kQxsBuildDate = __DATE__;
inline constexpr const char* kQxsBuildTime = __TIME__;

}  // namespace qx
