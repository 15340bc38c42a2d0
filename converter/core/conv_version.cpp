// The converter's version texts, filled by the build from the project version.
#include "converter/core/conv_version.h"

namespace qx::conv {

const char* const kConvVersion = QX_VERSION;
const char* const kConvDate = QX_VERSION_DATE;

}  // namespace qx::conv
