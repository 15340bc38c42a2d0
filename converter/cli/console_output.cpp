#include "converter/cli/console_output.h"

#include <cstdio>
#include <mutex>

namespace qx::cli {
namespace {

std::mutex g_out;

}  // namespace

std::string PaneLine(int flags, const char* text) {
    std::string line = (flags & 0x80) ? "HSMS| " : "SECS| ";
    line += text != nullptr ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    return line;
}

void PrintPaneLine(int flags, const char* text) {
    const std::string line = PaneLine(flags, text);
    std::lock_guard lock(g_out);
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void PrintStatus(int changed, const std::string& text0, const std::string& text1) {
    if (changed == 0) return;
    std::lock_guard lock(g_out);
    std::printf("STATUS| %s | %s\n", text0.c_str(), text1.c_str());
    std::fflush(stdout);
}

}  // namespace qx::cli
