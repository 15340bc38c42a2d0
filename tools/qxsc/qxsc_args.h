// Command line of qxsc: INI [SECTION], --help, --version.
#pragma once

#include <string>

namespace qx::qxsc {

struct Args {
    std::string ini;
    std::string section;
    bool help = false;
    bool version = false;
    std::string error;  // empty when the line is usable
};

Args ParseArgs(int argc, char** argv);
std::string UsageText(const std::string& program);
std::string VersionText();

}  // namespace qx::qxsc
