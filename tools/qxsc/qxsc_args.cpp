/*
 * Turns argv into Args: -h/--help and -V/--version set flags, the first plain argument becomes the
 * INI path and the second the section. Parsing stops at the first unknown option or a third plain
 * argument, and error says why.
 */
#include "tools/qxsc/qxsc_args.h"

#include <string_view>

namespace qx::qxsc {

Args ParseArgs(int argc, char** argv) {
    Args a;
    int plain = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            a.help = true;
        } else if (arg == "-V" || arg == "--version") {
            a.version = true;
        } else if (arg.size() > 1 && arg[0] == '-') {
            a.error = "unknown option '" + std::string(arg) + "'";
            return a;
        } else if (plain == 0) {
            a.ini = arg;
            ++plain;
        } else if (plain == 1) {
            a.section = arg;
            ++plain;
        } else {
            a.error = "too many arguments: give the settings file and at most one section";
            return a;
        }
    }
    // With --help or --version no file is needed, so "qxsc -V" leaves error empty.
    if (!a.help && !a.version && a.ini.empty()) {
        a.error = "no settings file given";
    }
    return a;
}

std::string UsageText(const std::string& program) {
    return "Usage: " + program +
           " INI [SECTION]\n"
           "Runs the control engine of the connection in SECTION of INI until it is\n"
           "told to end (the library's close, SIGTERM or SIGINT).\n"
           "  -h, --help      this text\n"
           "  -V, --version   the version\n";
}

std::string VersionText() {
    return std::string("qxsc (Brevonix) Version ") + QX_PROJECT_VERSION + "  " + QX_VERSION_DATE +
           "\n";
}

}  // namespace qx::qxsc
