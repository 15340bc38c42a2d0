// Warnings said once at start about what others could do to the converter:
// running as root, a settings file or trace folder that any user may write.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace qx::cli {

// `euid`: the user the program runs as; `trace_dirs`: the links' trace folders.
std::vector<std::string> StartWarnings(const std::string& ini,
                                       const std::vector<std::string>& trace_dirs, uid_t euid);

}  // namespace qx::cli
