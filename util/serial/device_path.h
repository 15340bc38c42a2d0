// Turning a configured serial device name into a device path.
#pragma once

#include <string>
#include <string_view>

namespace qx {

// Absolute paths stay as given, "COMn" (any case, n >= 1) becomes /dev/ttyS<n-1>,
// any other non-empty name is taken relative to /dev. Empty for an empty name.
std::string SerialDevicePath(std::string_view name);

}  // namespace qx
