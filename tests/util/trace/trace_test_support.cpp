/*
 * Test support code for the trace tests. A static initializer switches the process to UTC.
 * FakeClock reads a shared millisecond counter. UtcSeconds converts a date to seconds, ScratchDir
 * is a temporary directory that deletes itself, and the remaining helpers read a whole file, split
 * text at '\n' and list a directory in sorted order.
 */
#include "tests/util/trace/trace_test_support.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qx::test {

namespace {
// Record prefixes show local time; pin it for every test of this program.
const bool kUtc = [] {
    // This runs during static initialization, before any test starts; tzset makes the C library
    // reread TZ so that later local-time conversions use UTC.
    setenv("TZ", "UTC0", 1);
    tzset();
    return true;
}();
}  // namespace

std::atomic<std::int64_t> g_fake_ms{0};

TraceTime FakeClock() {
    const std::int64_t ms = g_fake_ms.load();
    // The milliseconds are split into whole seconds and the remainder, so 1500 gives {1, 500}.
    return {ms / 1000, static_cast<int>(ms % 1000)};
}

std::int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second) {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // timegm reads the fields as UTC whatever TZ holds; for example (1970, 1, 2, 0, 0, 0) gives
    // 86400.
    return static_cast<std::int64_t>(timegm(&t));
}

ScratchDir::ScratchDir() {
    (void)kUtc;
    char tmpl[] = "/tmp/qx-trace-XXXXXX";
    // mkdtemp fills in the X's in place and creates the directory; if it fails, the path falls
    // back to /tmp.
    const char* made = mkdtemp(tmpl);
    path_ = made != nullptr ? made : "/tmp";
}

ScratchDir::~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::string> SplitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A trailing '\n' adds no empty last line: "a\nb\n" gives {"a", "b"}, and empty text gives no
    // lines.
    while (start < text.size()) {
        const std::size_t nl = text.find('\n', start);
        if (nl == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return lines;
}

bool Exists(const std::string& path) {
    struct stat st {};
    // lstat is used, so a dangling symlink still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error_code overload, a missing directory yields an empty list instead of throwing.
    for (const auto& e : std::filesystem::directory_iterator(path, ec)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qx::test
