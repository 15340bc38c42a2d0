// Pane lines and status texts on standard output, one line each, prefixed by
// their pane ("SECS| ", "HSMS| ") or "STATUS| ".
#pragma once

#include <string>

namespace qx::cli {

// Print callback for QXSConvStart; safe from any thread.
void PrintPaneLine(int flags, const char* text);

// Writes one status line for the texts that changed (bit 0 text0, bit 1 text1).
void PrintStatus(int changed, const std::string& text0, const std::string& text1);

// Line that PrintPaneLine writes for a pane text (without the final newline).
std::string PaneLine(int flags, const char* text);

}  // namespace qx::cli
