// Records written as one group: the same bytes as written one by one, and
// nothing of another writer of the same file between them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/util/trace/trace_test_support.h"
#include "util/base/named_mutex.h"
#include "util/trace/trace.h"

namespace qx::test {
namespace {

// Bytes for the dumps: zero runs, high bytes and printable text, so the group must reproduce every
// column type of the hex and character output.
const unsigned char kBytes[] = {0x00, 0x01, 0x81, 0x01, 0x80, 0x01, 0x00, 0x00, 0x00,
                                0x05, 0x41, 0x02, 'O',  'K',  0xB1, 0x04, 0x00, 0x00,
                                0x03, 0xE9, 0x7F, 0x20, 0x30, 0x31, 0x32, 0x33};

// One message's worth of records: a first line, follow lines (one of them
// above the level), a text cut at its NUL and two dumps.
template <typename Line, typename Dump>
void WriteMessage(Line line, Dump dump) {
    line(0x90, 3, "RECEIVE     LEN:  12 DEV:0x0001 W S1F1");
    line(0xA0, 6, "  L[2]");
    // Level 9 is above the level 8 given to the defaults in the tests below, so both paths must
    // leave this line out.
    line(0xA0, 9, "  above the level: not written");
    // The string is 18 bytes long with a NUL inside. The single path passes c_str(), which ends at
    // the NUL, so Add must cut there too for the files to match.
    line(0xA0, 6, std::string("    A[2]=\"OK\"\0tail", 18));
    dump(0, 5, "  Head", kBytes, 10L);
    // The second dump uses wide lines over all 26 bytes while the 16-byte dump limit is set, so
    // the limit and the wide layout are both exercised.
    dump(0x20000, 7, "  Data", kBytes, static_cast<long>(sizeof kBytes));
    line(0x80, 1, "a status line");
}

TEST(TraceGroupTest, GroupWritesTheBytesOfSingleRecords) {
    struct Case {
        const char* name;
        int attr;
    };
    const Case cases[] = {
        {"no prefix", 0x0000},
        {"library default", 0x810F},
        {"every field", 0x017F},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        // Both contexts use the same fixed time, so the date and millisecond prefix fields match
        // in both files.
        g_fake_ms = UtcSeconds(2023, 6, 15, 13, 45, 1) * 1000 + 123;
        // Out 0x0042 names the files single.0000.trc and grouped.0000.trc.
        ASSERT_EQ(QXWTraceSetDefaults(dir.path().c_str(), 0x0042, c.attr, 8, 0), 0);
        TraceContext single;
        TraceContext grouped;
        for (TraceContext* ctx : {&single, &grouped}) {
            TraceSetClock(ctx, FakeClock);
            const char* name = ctx == &single ? "single.trc" : "grouped.trc";
            ASSERT_EQ(QXWTraceOpen(ctx, 0x9000, name, "T", 100000), 0);
            ASSERT_EQ(QXWTraceSetProcessId(ctx, 4321), 0);
            ASSERT_EQ(QXWTraceSetDumpLimit(ctx, 16), 0);
        }
        WriteMessage(
            [&](int flags, int level, const std::string& text) {
                // Clearing kTraceLiteral and passing the text through "%s" keeps it unexpanded
                // while still going through the formatted path, as Add does with its text.
                QXWTraceWrite("src/one.cpp", 10, "fn", &single, flags & ~kTraceLiteral, level, "RT",
                              "%s", text.c_str());
            },
            [&](int flags, int level, const char* label, const void* data, long n) {
                QXWTraceDump("src/one.cpp", 20, "fn", &single, flags, level, "RT", label, data, n);
            });
        {
            // The group holds its records until it is destroyed at the end of this block.
            TraceGroup group(&grouped);
            WriteMessage(
                [&](int flags, int level, const std::string& text) {
                    group.Add("src/one.cpp", 10, "fn", flags, level, "RT", text);
                },
                [&](int flags, int level, const char* label, const void* data, long n) {
                    group.AddDump("src/one.cpp", 20, "fn", flags, level, "RT", label, data, n);
                });
            // Nothing reaches the file before the group is written.
            EXPECT_EQ(SplitLines(ReadFile(dir / "grouped.0000.trc")).size(), 1u);
        }
        const std::string expected = ReadFile(dir / "single.0000.trc");
        EXPECT_GT(SplitLines(expected).size(), 6u);
        // Byte-for-byte equality covers prefixes, marks, line ends and dump lines.
        EXPECT_EQ(ReadFile(dir / "grouped.0000.trc"), expected);
        QXWTraceClose(&single);
        QXWTraceClose(&grouped);
    }
}

// Two contexts of one file (each with its own in-process lock, or sharing the
// named lock of the file): each group arrives whole.
TEST(TraceGroupTest, TwoContextsOfOneFileInterleaveOnlyWholeGroups) {
    struct Case {
        const char* name;
        int mode;
    };
    const Case cases[] = {
        {"in-process locks", 0x9000},
        {"named lock", 0x8000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_EQ(QXWTraceSetDefaults(dir.path().c_str(), 0x0002, 0, 5, 0), 0);
        constexpr int kWriters = 2;
        constexpr int kGroups = 300;
        constexpr int kLines = 6;
        TraceContext ctx[kWriters];
        // All contexts open the same g.trc, each with its own handle.
        for (TraceContext& x : ctx) ASSERT_EQ(QXWTraceOpen(&x, c.mode, "g.trc", "T", 0), 0);
        {
            // The jthreads join as the vector is destroyed at the end of this block, so the file
            // is complete before it is read.
            std::vector<std::jthread> threads;
            for (int t = 0; t < kWriters; ++t) {
                threads.emplace_back([&ctx, t] {
                    for (int g = 0; g < kGroups; ++g) {
                        TraceGroup group(&ctx[t]);
                        for (int l = 0; l < kLines; ++l) {
                            char text[64];
                            std::snprintf(text, sizeof text, "writer %d group %03d line %d", t, g,
                                          l);
                            // The first line of each group is written with mark '+' (0x90) and the
                            // rest with '-' (0xA0), so each group's start can be found in the
                            // file.
                            group.Add(__FILE__, __LINE__, nullptr, l == 0 ? 0x90 : 0xA0, 3, "DB",
                                      text);
                        }
                    }
                });
            }
        }
        const std::string path = TraceCurrentPath(&ctx[0]);
        for (TraceContext& x : ctx) QXWTraceClose(&x);
        if (c.mode == 0x8000) QXWMutexRemove((dir / "g.trc").c_str());
        const std::vector<std::string> lines = SplitLines(ReadFile(path));
        // Every group must be present: 2 writers × 300 groups × 6 lines, plus the header line.
        ASSERT_EQ(lines.size(), 1u + kWriters * kGroups * kLines);  // and the header line
        int next[kWriters] = {0, 0};
        // Steps one group at a time from just after the header. Each group must be six consecutive
        // lines from one writer, and each writer's group numbers must rise by one.
        for (std::size_t i = 1; i < lines.size(); i += kLines) {
            int t = -1, g = -1, l = -1;
            ASSERT_EQ(std::sscanf(lines[i].c_str(), "+writer %d group %d line %d", &t, &g, &l), 3)
                << lines[i];
            ASSERT_TRUE(t >= 0 && t < kWriters);
            EXPECT_EQ(g, next[t]++);
            for (int k = 1; k < kLines; ++k) {
                char expected[64];
                std::snprintf(expected, sizeof expected, "-writer %d group %03d line %d", t, g, k);
                ASSERT_EQ(lines[i + k], expected) << "line " << i + k;
            }
        }
    }
}

}  // namespace
}  // namespace qx::test
