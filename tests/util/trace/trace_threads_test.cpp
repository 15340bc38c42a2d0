// Several threads writing one context: every line arrives whole.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/util/trace/trace_test_support.h"
#include "util/base/named_mutex.h"
#include "util/trace/trace.h"

namespace qx::test {
namespace {

// The payload is fixed text, so every record can be rebuilt exactly for comparison.
constexpr const char* kPayload = "payload-payload-payload-payload";

// "YYMMDD.HHMMSS.mmm:ppppp: 3:DB:thread T record NNNN payload...\r" and nothing else.
bool IsWholeRecord(const std::string& line) {
    // A line this short cannot hold the time prefix plus the record text.
    if (line.size() < 30) return false;
    // These are the digit columns of the YYMMDD.HHMMSS.mmm prefix; columns 6, 13 and 17 are its
    // separators and are checked next.
    for (std::size_t i : {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 14, 15, 16}) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
    }
    if (line[6] != '.' || line[13] != '.' || line[17] != ':') return false;
    const std::size_t pid_end = line.find(':', 18);  // the pid takes 5 columns or more
    if (pid_end == std::string::npos || line.compare(pid_end, 7, ": 3:DB:") != 0) return false;
    const std::size_t text = pid_end + 7;
    int t = -1, i = -1;
    // This recovers the thread and record numbers. The full expected text is then rebuilt, so any
    // extra, missing or mixed-in byte fails the comparison.
    if (std::sscanf(line.c_str() + text, "thread %d record %d", &t, &i) != 2) return false;
    char expected[128];
    // The '\r' stays in the line because SplitLines cuts only at '\n'.
    std::snprintf(expected, sizeof expected, "thread %d record %04d %s\r", t, i, kPayload);
    return line.substr(text) == expected;
}

TEST(TraceThreadsTest, ConcurrentWritersNeverInterleaveLines) {
    struct Case {
        const char* name;
        int mode;
        int out;
    };
    // Each case pairs an open mode with an output setting, as its name describes.
    const Case cases[] = {
        {"in-process lock with rotation", 0x9000, 0x0042},
        {"named lock", 0x8000, 0x0002},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        TraceContext ctx;
        ASSERT_EQ(QXWTraceSetDefaults(dir.path().c_str(), c.out, 0x810F, 5, 0), 0);
        ASSERT_EQ(QXWTraceOpen(&ctx, c.mode, "mt.trc", nullptr, 20000), 0);
        constexpr int kThreads = 4;
        constexpr int kRecords = 400;
        {
            std::vector<std::jthread> threads;
            for (int t = 0; t < kThreads; ++t) {
                threads.emplace_back([&ctx, t] {
                    for (int i = 0; i < kRecords; ++i) {
                        QXWTraceWrite(__FILE__, __LINE__, nullptr, &ctx, 0, 3, "DB",
                                      "thread %d record %04d %s", t, i, kPayload);
                    }
                });
            }
        }
        QXWTraceClose(&ctx);
        if (c.mode == 0x8000) QXWMutexRemove((dir / "mt.trc").c_str());
        int records = 0;
        // Every file in the directory is read, so records spread over several files are all
        // counted.
        for (const std::string& name : ListDir(dir.path())) {
            for (const std::string& line : SplitLines(ReadFile(dir / name))) {
                if (line.find(":DB:") == std::string::npos) continue;  // file header lines
                ASSERT_TRUE(IsWholeRecord(line)) << line;
                ++records;
            }
        }
        // The total must be 4 × 400 = 1600; any lost record, or one broken across lines, makes it
        // differ or fails the check above.
        EXPECT_EQ(records, kThreads * kRecords);
    }
}

}  // namespace
}  // namespace qx::test
