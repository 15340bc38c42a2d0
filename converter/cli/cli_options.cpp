/*
 * Parses the console program's command line into a CliOptions record and builds its usage text.
 * ParseCommandLine walks the arguments from index 1. Options that take a value go through
 * TakeValue, which moves the shared index past the value so the value is not read again as an
 * option. On a missing or too long value, TakeValue adds an error text and stores nothing.
 * Switches set booleans or OR bits into display. Every unrecognised argument becomes one error,
 * and parsing goes on, so all rejected arguments are reported together.
 */
#include "converter/cli/cli_options.h"

#include <cstring>
#include <string_view>

#include "converter/core/qxsconv.h"

namespace qx::cli {
namespace {

// Stores the value after a "+x" option; a missing or too long value is rejected.
void TakeValue(int argc, const char* const* argv, int& i, std::size_t width, std::string& out,
               std::vector<std::string>& errors) {
    // The option is copied before the index moves on, so the error text names the option and not
    // its value.
    const std::string option = argv[i];
    if (i + 1 >= argc) {
        errors.push_back(option + " needs a value");
        return;
    }
    const std::string_view value = argv[++i];
    // width leaves room for a terminator. With kSectionWidth 32, at most 31 characters pass; a
    // 32-character section gives "+s value longer than 31 characters".
    if (value.size() >= width) {
        errors.push_back(option + " value longer than " + std::to_string(width - 1) +
                         " characters");
        return;
    }
    // A repeated option overwrites the earlier value. A later rejected value leaves the earlier
    // one in place.
    out.assign(value);
}

}  // namespace

CliOptions ParseCommandLine(int argc, const char* const* argv) {
    CliOptions o;
    std::string ignoredStyle;
    for (int i = 1; i < argc; ++i) {
        // A null entry is read as empty text, which matches no option and is reported as an
        // unknown argument.
        const std::string_view arg = argv[i] != nullptr ? argv[i] : "";
        if (arg == "+i") {
            TakeValue(argc, argv, i, kIniWidth, o.ini, o.errors);
        } else if (arg == "+s") {
            TakeValue(argc, argv, i, kSectionWidth, o.secs, o.errors);
        } else if (arg == "+h") {
            TakeValue(argc, argv, i, kSectionWidth, o.hsms, o.errors);
        } else if (arg == "+S") {
            // The style file belongs to the desktop program; accepted and not used.
            TakeValue(argc, argv, i, kIniWidth, ignoredStyle, o.errors);
        } else if (arg == "-h" || arg == "--help") {
            o.usage = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--check") {
            o.check = true;
        } else if (arg == "-l" || arg == "--list") {
            // The display bits are ORed, so -l and -x combine and repeating a switch changes
            // nothing.
            o.display |= kConvListDisplay;
        } else if (arg == "-x" || arg == "--hex") {
            o.display |= kConvHexDisplay;
        } else if (arg == "-n" || arg == "--no-type-check") {
            o.display |= kConvNoTypeCheck;
        } else if (arg == "--metrics") {
            TakeValue(argc, argv, i, kIniWidth, o.metrics, o.errors);
        } else if (arg == "--metrics-token") {
            TakeValue(argc, argv, i, kIniWidth, o.metrics_token, o.errors);
        } else if (arg == "--diagnose") {
            o.diagnose = true;
        } else if (arg == "--no-bodies") {
            o.no_bodies = true;
        } else {
            o.errors.push_back("unknown argument " + std::string(arg));
        }
    }
    return o;
}

std::string UsageText(const std::string& program) {
    return "Usage: " + program +
           " [options]\n\n"
           "  options --\n"
           "  -h              : Display usage\n"
           "  +i ini_file     : Setting file name  (Brevonix.ini)\n"
           "  +s SECS_Section : Section name of SECS-1 setting (SECS)\n"
           "  +h HSMS_Section : Section name of HSMS-SS setting (HSMS)\n"
           "  +S style_file   : Name of file to save operation style  (not used here)\n"
           "  -l, --list      : Show the structure listing of every message\n"
           "  -x, --hex       : Show a hexadecimal dump of every message\n"
           "  -n, --no-type-check : Do not check that SECS is SECS-I and HSMS is HSMS\n"
           "  --check         : Check the settings (+i, +s, +h) and print every value\n"
           "                    with where it came from; exit 1 on an error\n"
           "  --metrics ADDRESS:PORT : Serve /metrics, /health and /status there\n"
           "                    (127.0.0.1 when only :PORT is given)\n"
           "  --metrics-token FILE : Every request to it must carry the token in FILE\n"
           "                    (Authorization: Bearer ...); FILE readable by its owner only\n"
           "  --diagnose      : Write a diagnostics bundle (.tar.gz) and end\n"
           "  --no-bodies     : With --diagnose: leave message bodies out of the traces\n"
           "  --help          : Display usage\n"
           "  --version       : Display the version\n";
}

}  // namespace qx::cli
