// Record prefixes, level filtering, record marks and standard-output printing.
#include "util/trace/trace_record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/util/trace/trace_test_support.h"
#include "util/trace/trace.h"

namespace qx::test {
namespace {

// The fixed clock, 2023-06-15 13:45:01.123, and pid 4321 give the prefix values in the expected
// strings.
class TraceRecordTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_fake_ms = UtcSeconds(2023, 6, 15, 13, 45, 1) * 1000 + 123;
        ASSERT_EQ(QXWTraceSetDefaults(dir_.path().c_str(), 0x0002, 0, 5, 0), 0);
        TraceSetClock(&ctx_, FakeClock);
        ASSERT_EQ(QXWTraceOpen(&ctx_, 0x5000, "rec.trc", "title", 0), 0);
        ASSERT_EQ(QXWTraceSetProcessId(&ctx_, 4321), 0);
    }
    void TearDown() override { QXWTraceClose(&ctx_); }

    // Content written since open (mode 0x4000: no header line).
    std::string Content() { return ReadFile(dir_ / "rec.trc"); }

    ScratchDir dir_;
    TraceContext ctx_;
};

TEST_F(TraceRecordTest, PrefixFollowsAttr) {
    struct Case {
        const char* name;
        int attr;
        int line;
        const char* function;
        const char* expected;
    };
    const Case cases[] = {
        {"nothing", 0x0000, 12, "fn", ":hello\n"},
        {"library default", 0x810F, 12, "fn", "230615.134501.123: 4321: 5:CT:hello\r\n"},
        {"date without ms", 0x0001, 12, "fn", "230615.134501:hello\n"},
        {"ms implies date", 0x0002, 12, "fn", "230615.134501.123:hello\n"},
        {"pid only", 0x0004, 12, "fn", ": 4321:hello\n"},
        {"source base name", 0x0010, 12, "fn", ":src_file.cpp    :hello\n"},
        {"line and function", 0x0060, 12, "fn", ":0012:fn:hello\n"},
        {"line 0 and no function are skipped", 0x0160, 0, nullptr, ":CT:hello\n"},
        {"all fields", 0x017F, 7, "go",
         "230615.134501.123: 4321: 5:src_file.cpp    :0007:go:CT:hello\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(QXWTraceSet(&ctx_, -1, c.attr, -1, 0), 0);
        const std::size_t before = Content().size();
        EXPECT_EQ(QXWTraceWrite("/x/y\\src_file.cpp", c.line, c.function, &ctx_, 0, 5, "CT", "%s",
                                "hello"),
                  0);
        EXPECT_EQ(Content().substr(before), c.expected);
    }
}

TEST_F(TraceRecordTest, LevelAboveChannelLevelIsFilteredAndReturnsZero) {
    // Level 18 is above the level 5 set in SetUp, so nothing is written and both calls still
    // return 0.
    EXPECT_EQ(QXWTraceWrite(__FILE__, __LINE__, nullptr, &ctx_, 0, 18, "DB", "deep %d", 1), 0);
    EXPECT_EQ(QXWTraceDump(__FILE__, __LINE__, nullptr, &ctx_, 0, 18, "DB", "L", "ab", 2), 0);
    EXPECT_EQ(Content(), "");
    // Level 5 equals the channel level and is written.
    EXPECT_EQ(QXWTraceWrite(__FILE__, __LINE__, nullptr, &ctx_, 0, 5, "CT", "edge"), 0);
    EXPECT_EQ(Content(), ":edge\n");
}

TEST_F(TraceRecordTest, MarksAndLiteralText) {
    struct Case {
        int flags;
        const char* expected;
    };
    // Flag 0x10 marks '+', 0x20 marks '-', and 0x30 or no mark gives ':'. 0x80 writes the format
    // string as it is, without expanding %d.
    const Case cases[] = {
        {0x10, "+a1\n"}, {0x20, "-a1\n"}, {0x30, ":a1\n"}, {0x80, ":a%d\n"}, {0x90, "+a%d\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        const std::size_t before = Content().size();
        EXPECT_EQ(QXWTraceWrite(__FILE__, 1, nullptr, &ctx_, c.flags, 1, "CT", "a%d", 1), 0);
        EXPECT_EQ(Content().substr(before), c.expected);
    }
}

TEST_F(TraceRecordTest, LongTextIsCutToOneRecordBuffer) {
    ASSERT_EQ(QXWTraceSet(&ctx_, -1, 0x810F, -1, 0), 0);
    const std::string big(5000, 'x');
    EXPECT_EQ(QXWTraceWrite(__FILE__, 1, nullptr, &ctx_, 0x80, 1, "CT", big.c_str()), 0);
    const std::string content = Content();
    // 5000 characters are cut so the whole record, prefix included, fits one record buffer. The
    // cut text still ends with the "\r\n" that attr 0x810F asks for.
    EXPECT_LE(content.size(), kTraceRecordSize);
    EXPECT_GT(content.size(), kTraceRecordSize - 8);
    EXPECT_EQ(content.substr(content.size() - 3), "x\r\n");
}

TEST_F(TraceRecordTest, PresetTimeAppliesToNextRecordOnly) {
    ASSERT_EQ(QXWTraceSet(&ctx_, -1, 0x0002, -1, 0), 0);
    // The preset time, 01:02:03.045, is used for the next record only; the one after goes back to
    // the clock.
    ASSERT_EQ(QXWTracePresetTime(&ctx_, static_cast<long>(UtcSeconds(2023, 6, 15, 1, 2, 3)), 45),
              0);
    EXPECT_EQ(QXWTraceWrite(__FILE__, 1, nullptr, &ctx_, 0, 1, "CT", "a"), 0);
    EXPECT_EQ(QXWTraceWrite(__FILE__, 1, nullptr, &ctx_, 0, 1, "CT", "b"), 0);
    EXPECT_EQ(Content(), "230615.010203.045:a\n230615.134501.123:b\n");
}

TEST_F(TraceRecordTest, SetKeepsWordsGivenAsNegativeAndRejectsClosedContext) {
    // Each -1 below keeps the value set here.
    ASSERT_EQ(QXWTraceSet(&ctx_, 0x0003, 0x0108, 7, 500), 0);
    ASSERT_EQ(QXWTraceSet(&ctx_, -1, -1, -1, 0), 0);
    EXPECT_EQ(ctx_.out(), 0x0003);
    EXPECT_EQ(ctx_.attr(), 0x0108);
    EXPECT_EQ(ctx_.level(), 7);

    TraceContext closed;
    // A context never opened gets -9 from Set, Write and Dump, while Close on it returns 0.
    EXPECT_EQ(QXWTraceSet(&closed, 1, 1, 1, 1), -9);
    EXPECT_EQ(QXWTraceWrite(__FILE__, 1, nullptr, &closed, 0, 1, "CT", "x"), -9);
    EXPECT_EQ(QXWTraceDump(__FILE__, 1, nullptr, &closed, 0, 1, "CT", "L", "x", 1), -9);
    EXPECT_EQ(QXWTraceClose(&closed), 0);
}

TEST_F(TraceRecordTest, OutBitZeroPrintsToStandardOutput) {
    // Out 0x0001 prints to standard output only. Although attr has 0x8000, which gives "\r\n" in
    // the file records above, the console line ends with "\n" alone.
    ASSERT_EQ(QXWTraceSet(&ctx_, 0x0001, 0x8100, -1, 0), 0);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(QXWTraceWrite(__FILE__, 1, nullptr, &ctx_, 0, 1, "UU", "to the console"), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), ":UU:to the console\n");
    EXPECT_EQ(Content(), "");  // OUT bit 1 clear: no file output
}

TEST(TraceContextTest, DefaultConstructedMovedAndResetContextsBehave) {
    ScratchDir dir;
    TraceContext a;
    EXPECT_FALSE(a.IsOpen());
    ASSERT_EQ(QXWTraceSetDefaults(dir.path().c_str(), 0x0002, 0, 5, 0), 0);
    ASSERT_EQ(QXWTraceOpen(&a, 0x4000, "m.log", nullptr, 0), 0);
    // Moving leaves the source closed, and the moved-to context writes to the same file.
    TraceContext b(std::move(a));
    EXPECT_FALSE(a.IsOpen());
    ASSERT_TRUE(b.IsOpen());
    EXPECT_EQ(QXWTraceWrite(__FILE__, 1, nullptr, &b, 0, 1, "CT", "moved"), 0);
    // After Reset, writes fail with -9, and only the record written before it is in the file.
    b.Reset();
    EXPECT_FALSE(b.IsOpen());
    EXPECT_EQ(QXWTraceWrite(__FILE__, 1, nullptr, &b, 0, 1, "CT", "gone"), -9);
    EXPECT_EQ(ReadFile(dir / "m.log"), ":moved\n");
}

// The prefix as printf formats it, field by field, cut to `size` - 3 bytes.
std::string PrintfPrefix(const trace::RecordHead& h, std::size_t size) {
    std::string p;
    char f[4096];
    // Either time bit prints the date. yyyymmdd % 1000000 keeps the last six digits, so 20230615
    // becomes 230615.
    if ((h.attr & 3) != 0) {
        std::snprintf(f, sizeof f, "%06ld.%02d%02d%02d",
                      static_cast<long>(h.stamp.yyyymmdd % 1000000), h.stamp.hhmmss / 10000,
                      h.stamp.hhmmss / 100 % 100, h.stamp.hhmmss % 100);
        p += f;
        if ((h.attr & 2) != 0) {
            std::snprintf(f, sizeof f, ".%03ld", static_cast<long>(h.stamp.ms));
            p += f;
        }
    }
    // Marks 0, 1 and 2 give ':', '+' and '-'; mark 3 gives ':' again.
    p += ":+-:"[h.mark & 3];
    std::vector<std::string> fields;
    if ((h.attr & 0x04) != 0) fields.push_back((std::snprintf(f, sizeof f, "%5d", h.pid), f));
    if ((h.attr & 0x08) != 0) fields.push_back((std::snprintf(f, sizeof f, "%2d", h.level), f));
    if ((h.attr & 0x10) != 0) {
        const std::string src = h.source;
        // When there is no separator, find_last_of returns npos, and npos + 1 wraps to 0, so the
        // whole name is kept.
        const std::string base = src.substr(src.find_last_of("/\\") + 1);
        // The base name is padded or cut to exactly 16 characters.
        fields.push_back((std::snprintf(f, sizeof f, "%-16.16s", base.c_str()), f));
    }
    // A line of 0 or below is left out even with bit 0x20 set.
    if ((h.attr & 0x20) != 0 && h.line > 0)
        fields.push_back((std::snprintf(f, sizeof f, "%04d", h.line), f));
    if ((h.attr & 0x40) != 0 && h.function != nullptr && h.function[0] != '\0')
        fields.push_back(h.function);
    if ((h.attr & 0x100) != 0)
        fields.push_back((std::snprintf(f, sizeof f, "%-2.2s", h.category), f));
    for (std::size_t i = 0; i < fields.size(); ++i) p += (i > 0 ? ":" : "") + fields[i];
    // The closing ':' comes only when at least one field was written.
    if (!fields.empty()) p += ":";
    return p.substr(0, size - trace::kLineEndRoom);
}

TEST(TracePrefixTest, SameBytesAsPrintfForEveryFieldAndCut) {
    const std::string longFunction(3000, 'f');
    struct Case {
        const char* name;
        trace::LocalStamp stamp;
        int pid;
        int level;
        const char* source;
        int line;
        const char* function;
        const char* category;
    };
    const Case cases[] = {
        {"ordinary", {20230615, 134501, 123}, 4321, 5, "a/b/src_file.cpp", 12, "fn", "CT"},
        {"wide values", {19991231, 235959, 999}, 4194304, 12, "x.cpp", 123456, "g", "ABC"},
        {"small values", {20000101, 10203, 7}, 7, 0, "dir\\win.cpp", 1, "h", "C"},
        {"negative level and pid", {20230615, 0, 0}, -42, -3, "", 3, "", ""},
        {"long source and function",
         {20230615, 120000, 50},
         1,
         1,
         "a_source_file_name_longer_than_sixteen.cpp",
         9999,
         longFunction.c_str(),
         "RT"},
    };
    for (const Case& c : cases) {
        for (int attr : {0x0000, 0x0001, 0x0002, 0x0003, 0x810F, 0x017F, 0x0054, 0x01A8}) {
            for (int mark : {0, 1, 2}) {
                // Sizes down to 4 cut the prefix at every field. With size 4, only size -
                // kLineEndRoom bytes of the prefix are kept.
                for (std::size_t size :
                     {kTraceRecordSize, std::size_t{40}, std::size_t{12}, std::size_t{4}}) {
                    SCOPED_TRACE(std::string(c.name) + " attr " + std::to_string(attr) + " size " +
                                 std::to_string(size));
                    trace::RecordHead h;
                    h.attr = attr;
                    h.mark = mark;
                    h.stamp = c.stamp;
                    h.pid = c.pid;
                    h.level = c.level;
                    h.source = c.source;
                    h.line = c.line;
                    h.function = c.function;
                    h.category = c.category;
                    // Filling with '#' shows any byte FormatPrefix leaves unwritten.
                    std::vector<char> buf(size, '#');
                    const std::size_t n = trace::FormatPrefix(buf, h);
                    EXPECT_EQ(std::string(buf.data(), n), PrintfPrefix(h, size));
                    // FormatPrefix must end its output with a NUL right after the n bytes it
                    // reports.
                    EXPECT_EQ(buf[n], '\0');
                }
            }
        }
    }
}

}  // namespace
}  // namespace qx::test
