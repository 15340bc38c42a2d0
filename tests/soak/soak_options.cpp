/*
 * Builds the soak options once, in a function-local static. ParseSoakOptions reads the QX_SOAK_*
 * environment variables first, so any command-line flag parsed after them wins. It then compacts
 * argv in place, keeping the program name and every argument it does not recognise. Options()
 * gives read-only access to the result and should be called after parsing.
 */
#include "tests/soak/soak_options.h"

#include <cstdlib>
#include <cstring>

namespace qx::soak {
namespace {

SoakOptions& Mutable() {
    static SoakOptions options;
    return options;
}

}  // namespace

void ParseSoakOptions(int* argc, char** argv) {
    SoakOptions& o = Mutable();
    // atof and atol give 0 for text that is not a number, so a malformed QX_SOAK_MINUTES selects
    // short mode.
    if (const char* v = std::getenv("QX_SOAK_MINUTES")) o.minutes = std::atof(v);
    if (const char* v = std::getenv("QX_SOAK_RATE")) o.rate = std::atof(v);
    if (const char* v = std::getenv("QX_SOAK_SEED"))
        o.seed = static_cast<std::uint32_t>(std::atol(v));
    // Any value, even "0", turns verbose on; only QX_SOAK_STRICT compares its value with "0".
    if (std::getenv("QX_SOAK_VERBOSE") != nullptr) o.verbose = true;
    if (const char* v = std::getenv("QX_SOAK_STRICT")) o.strict = std::strcmp(v, "0") != 0;
    int out = 1;
    for (int i = 1; i < *argc; ++i) {
        // A value flag given as the last argument has no value, so it falls through and is passed
        // on to gtest unchanged.
        const bool has_value = i + 1 < *argc;
        if (has_value && std::strcmp(argv[i], "--minutes") == 0) {
            o.minutes = std::atof(argv[++i]);
        } else if (has_value && std::strcmp(argv[i], "--rate") == 0) {
            o.rate = std::atof(argv[++i]);
        } else if (has_value && std::strcmp(argv[i], "--seed") == 0) {
            o.seed = static_cast<std::uint32_t>(std::atol(argv[++i]));
        } else if (has_value && std::strcmp(argv[i], "--window") == 0) {
            o.window = static_cast<std::size_t>(std::atol(argv[++i]));
        } else if (std::strcmp(argv[i], "--no-faults") == 0) {
            o.faults = false;
        } else if (std::strcmp(argv[i], "--strict") == 0) {
            o.strict = true;
        } else if (std::strcmp(argv[i], "--no-strict") == 0) {
            o.strict = false;
        } else if (std::strcmp(argv[i], "--verbose") == 0) {
            o.verbose = true;
        } else {
            // out never passes i, so writing back into argv never overwrites an argument that is
            // still unread.
            argv[out++] = argv[i];
        }
    }
    *argc = out;
    // Keeps argv terminated by a null pointer after the shrink, as argv is at program start.
    argv[out] = nullptr;
}

const SoakOptions& Options() {
    return Mutable();
}

}  // namespace qx::soak
