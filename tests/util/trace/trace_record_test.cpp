// Record prefixes, level filtering, record marks and standard-output printing.
#include <gtest/gtest.h>

#include <string>

#include "tests/util/trace/trace_test_support.h"
#include "util/trace/trace.h"

namespace qx::test {
namespace {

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
    EXPECT_EQ(QXWTraceWrite(__FILE__, __LINE__, nullptr, &ctx_, 0, 18, "DB", "deep %d", 1), 0);
    EXPECT_EQ(QXWTraceDump(__FILE__, __LINE__, nullptr, &ctx_, 0, 18, "DB", "L", "ab", 2), 0);
    EXPECT_EQ(Content(), "");
    EXPECT_EQ(QXWTraceWrite(__FILE__, __LINE__, nullptr, &ctx_, 0, 5, "CT", "edge"), 0);
    EXPECT_EQ(Content(), ":edge\n");
}

TEST_F(TraceRecordTest, MarksAndLiteralText) {
    struct Case {
        int flags;
        const char* expected;
    };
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
    EXPECT_LE(content.size(), kTraceRecordSize);
    EXPECT_GT(content.size(), kTraceRecordSize - 8);
    EXPECT_EQ(content.substr(content.size() - 3), "x\r\n");
}

TEST_F(TraceRecordTest, PresetTimeAppliesToNextRecordOnly) {
    ASSERT_EQ(QXWTraceSet(&ctx_, -1, 0x0002, -1, 0), 0);
    ASSERT_EQ(QXWTracePresetTime(&ctx_, static_cast<long>(UtcSeconds(2023, 6, 15, 1, 2, 3)), 45),
              0);
    EXPECT_EQ(QXWTraceWrite(__FILE__, 1, nullptr, &ctx_, 0, 1, "CT", "a"), 0);
    EXPECT_EQ(QXWTraceWrite(__FILE__, 1, nullptr, &ctx_, 0, 1, "CT", "b"), 0);
    EXPECT_EQ(Content(), "230615.010203.045:a\n230615.134501.123:b\n");
}

TEST_F(TraceRecordTest, SetKeepsWordsGivenAsNegativeAndRejectsClosedContext) {
    ASSERT_EQ(QXWTraceSet(&ctx_, 0x0003, 0x0108, 7, 500), 0);
    ASSERT_EQ(QXWTraceSet(&ctx_, -1, -1, -1, 0), 0);
    EXPECT_EQ(ctx_.out(), 0x0003);
    EXPECT_EQ(ctx_.attr(), 0x0108);
    EXPECT_EQ(ctx_.level(), 7);

    TraceContext closed;
    EXPECT_EQ(QXWTraceSet(&closed, 1, 1, 1, 1), -9);
    EXPECT_EQ(QXWTraceWrite(__FILE__, 1, nullptr, &closed, 0, 1, "CT", "x"), -9);
    EXPECT_EQ(QXWTraceDump(__FILE__, 1, nullptr, &closed, 0, 1, "CT", "L", "x", 1), -9);
    EXPECT_EQ(QXWTraceClose(&closed), 0);
}

TEST_F(TraceRecordTest, OutBitZeroPrintsToStandardOutput) {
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
    TraceContext b(std::move(a));
    EXPECT_FALSE(a.IsOpen());
    ASSERT_TRUE(b.IsOpen());
    EXPECT_EQ(QXWTraceWrite(__FILE__, 1, nullptr, &b, 0, 1, "CT", "moved"), 0);
    b.Reset();
    EXPECT_FALSE(b.IsOpen());
    EXPECT_EQ(QXWTraceWrite(__FILE__, 1, nullptr, &b, 0, 1, "CT", "gone"), -9);
    EXPECT_EQ(ReadFile(dir / "m.log"), ":moved\n");
}

}  // namespace
}  // namespace qx::test
