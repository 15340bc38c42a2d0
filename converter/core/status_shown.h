// The status texts as the converter last wrote them (QXSConvStatusText), for
// readers on other threads: the live page shows what the status bar or the
// console shows.
#pragma once

#include <string>

namespace qx::conv {

struct ShownStatus {
    std::string text[2];
};

ShownStatus LastStatusTexts();
void SetLastStatusText(int link, const char* text);

}  // namespace qx::conv
