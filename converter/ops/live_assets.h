// The live page's files, built into the program from converter/ops/web/.
#pragma once

#include <string_view>

namespace qx::ops {

std::string_view LivePageHtml();
std::string_view LivePageScript();
std::string_view LivePageStyle();

}  // namespace qx::ops
