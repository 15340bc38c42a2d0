// Name of the separate control program that open mode 3 starts.
#pragma once

#include <string>

namespace qx {

inline constexpr const char* kDefaultControlProgram = "qxsc";
inline constexpr std::size_t kControlProgramNameMax = 64;

// The current name ("qxsc" until QXSCommSetProgram replaces it).
std::string ControlProgramName();

}  // namespace qx
