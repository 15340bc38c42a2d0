// Shared helpers of the trace writer tests: a scratch directory, a settable
// clock and file reading.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "util/trace/trace.h"

namespace qx::test {

// A fresh directory under /tmp, removed with everything in it.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The clock every test context can use: a settable wall-clock time (UTC, the
// tests run with TZ=UTC0).
extern std::atomic<std::int64_t> g_fake_ms;
TraceTime FakeClock();
// Seconds since 1970 of a UTC date and time.
std::int64_t UtcSeconds(int year, int month, int day, int hour, int minute, int second);

std::string ReadFile(const std::string& path);
std::vector<std::string> SplitLines(const std::string& text);
bool Exists(const std::string& path);
// Names in a directory, sorted.
std::vector<std::string> ListDir(const std::string& path);

}  // namespace qx::test
