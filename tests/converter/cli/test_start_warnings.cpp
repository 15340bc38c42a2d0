// Warnings at start: running as root, settings or traces any user may write.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "converter/cli/start_warnings.h"

namespace {

// What any user could change, and running as root, are said once at start.
TEST(StartWarnings, RootAndFilesOthersMayWrite) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("qx_warn_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "log");
    const std::string ini = (dir / "a.ini").string();
    // Only the existence of the settings file matters here; the cases change its mode, not its
    // contents.
    std::ofstream(ini) << "[SECS]\n";
    const std::string log = (dir / "log").string();
    // euid is passed in and not read from the process, so the root case runs without root.
    struct Case {
        const char* what;
        mode_t ini_mode;
        mode_t log_mode;
        uid_t euid;
        std::vector<std::string> words;
    } cases[] = {
        {"private files, own user", 0640, 0750, 1000, {}},
        {"root", 0640, 0750, 0, {"running as root", "runs as brevonix"}},
        {"settings others may write", 0666, 0750, 1000, {"chmod o-w " + ini, "mode 0666"}},
        {"trace folder others may write", 0600, 01777, 1000, {"trace folder " + log}},
    };
    // 01777 is a sticky, world-writable mode; the case shows it is still reported.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(ini.c_str(), c.ini_mode);
        ::chmod(log.c_str(), c.log_mode);
        // The log folder is given twice, as both entries of the trace-folder list.
        const auto lines = qx::cli::StartWarnings(ini, {log, log}, c.euid);
        // Every case with findings expects exactly one line, so all of a case's words must appear
        // in that single line.
        EXPECT_EQ(lines.size(), c.words.empty() ? 0u : 1u);
        std::string all;
        for (const auto& l : lines) all += l + "\n";
        for (const auto& w : c.words) EXPECT_NE(all.find(w), std::string::npos) << all;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
