// Where the converter's settings file is when none is given.
#pragma once

#include <string>

namespace qx::conv {

// The settings file used when none is given: Brevonix.ini next to the program.
std::string DefaultIniPath();

}  // namespace qx::conv
