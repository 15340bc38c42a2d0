// The converter's version texts.
#pragma once

namespace qx::conv {

// Converter version texts shown in the "Started" line and by --version; both
// come from the build (conv_version.cpp).
extern const char* const kConvVersion;
extern const char* const kConvDate;

}  // namespace qx::conv
