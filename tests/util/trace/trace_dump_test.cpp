// Dump lines: element types, the character column, zero-line elision and the limit.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/util/trace/trace_test_support.h"
#include "util/base/text.h"
#include "util/trace/trace.h"

namespace qx::test {
namespace {

// Each test appends to one dump.trc in a scratch directory. Level 5 from the defaults is high
// enough that the level-3 dumps made by Dump are written.
class TraceDumpTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(QXWTraceSetDefaults(dir_.path().c_str(), 0x0002, 0, 5, 0), 0);
        ASSERT_EQ(QXWTraceOpen(&ctx_, 0x5000, "dump.trc", nullptr, 0), 0);
    }
    void TearDown() override { QXWTraceClose(&ctx_); }

    // Takes the file size before the dump and returns only the lines added after it, so one test
    // can call Dump several times and each call sees just its own output.
    std::vector<std::string> Dump(int flags, const void* data, long length) {
        const std::size_t before = ReadFile(dir_ / "dump.trc").size();
        EXPECT_EQ(QXWTraceDump(__FILE__, 1, nullptr, &ctx_, flags, 3, "RX", "BODY", data, length),
                  0);
        return SplitLines(ReadFile(dir_ / "dump.trc").substr(before));
    }

    ScratchDir dir_;
    TraceContext ctx_;
};

// 40 bytes make three 16-byte lines at offsets 0, 16 and 32. The all-zero line at 16 is dropped,
// the first line is marked '+' and the last '-'. The short last line gets 25 spaces: 8 absent
// bytes at 3 columns each, plus the gap between the two groups of eight, so its ':' lines up with
// the full line's.
TEST_F(TraceDumpTest, ZeroMiddleLineIsLeftOut) {
    unsigned char data[40] = {};
    for (int i = 0; i < 16; ++i) data[i] = static_cast<unsigned char>(i + 1);
    std::memcpy(data + 32, "ABCDEFGH", 8);
    const auto lines = Dump(0, data, sizeof data);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0],
              "+BODY    [  0] 01 02 03 04 05 06 07 08  09 0a 0b 0c 0d 0e 0f 10:................");
    EXPECT_EQ(lines[1],
              "-BODY    [ 32] 41 42 43 44 45 46 47 48" + std::string(25, ' ') + ":ABCDEFGH");
    EXPECT_EQ(lines[0].find(':'), 62u + 1u);  // column 62 after the one-character mark
}

// 64 bytes of 0x55 give lines at 0, 16, 32 and 48. With a 16-byte limit only the first line is
// written before the cut, yet the line at 48 still closes the dump, so the two middle lines are
// dropped.
TEST_F(TraceDumpTest, LimitDropsLaterLinesButKeepsTheLast) {
    std::vector<unsigned char> data(64, 0x55);
    ASSERT_EQ(QXWTraceSetDumpLimit(&ctx_, 16), 0);
    const auto lines = Dump(0, data.data(), static_cast<long>(data.size()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 14), "+BODY    [  0]");
    EXPECT_EQ(lines[1].substr(0, 14), "-BODY    [ 48]");
}

TEST_F(TraceDumpTest, ElementTypesAndIndexWidths) {
    struct Case {
        const char* name;
        int flags;
        std::vector<unsigned char> data;
        std::string expected_start;
    };
    // Packs each value as two little-endian bytes, so -1 becomes FF FF and reads back as -1 when
    // signed or 65535 when unsigned.
    auto le16 = [](std::initializer_list<int> v) {
        std::vector<unsigned char> out;
        for (int x : v) {
            const auto u = static_cast<std::uint16_t>(x);
            out.push_back(static_cast<unsigned char>(u & 0xFF));
            out.push_back(static_cast<unsigned char>(u >> 8));
        }
        return out;
    };
    // The flags pick the element type. The 32-bit cases read 78 56 34 12 as hex 12345678 and FE FF
    // FF FF as -2, both little-endian.
    const Case cases[] = {
        {"16-bit signed", 0x1000, le16({-1, 2}), "+BODY    [  0]    -1     2"},
        {"16-bit unsigned", 0x9000, le16({-1, 2}), "+BODY    [  0] 65535     2"},
        {"16-bit hex", 0x8000, le16({0x1234}), "+BODY    [  0]  1234"},
        {"32-bit hex", 0xB000, {0x78, 0x56, 0x34, 0x12}, "+BODY    [  0]    12345678"},
        {"32-bit signed", 0x2000, {0xFE, 0xFF, 0xFF, 0xFF}, "+BODY    [  0]          -2"},
        {"text", 0xF000, {'h', 'i', 0x01}, "+BODY    [  0]hi."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto lines = Dump(c.flags, c.data.data(), static_cast<long>(c.data.size()));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].substr(0, c.expected_start.size()), c.expected_start);
        // Text has no hex column, so only the numeric types are checked for ':' at column 63.
        if (c.flags != 0xF000) {
            EXPECT_EQ(lines[0][63], ':');
        }
    }

    std::vector<unsigned char> big(2000, 0x11);
    const auto lines = Dump(0, big.data(), static_cast<long>(big.size()));
    ASSERT_EQ(lines.size(), 125u);
    EXPECT_EQ(lines[62].substr(0, 14), "-BODY    [992]");
    EXPECT_EQ(lines[63].substr(0, 14), "-BODY   [1008]");
}

TEST_F(TraceDumpTest, WideLinesAndMultiByteCharacters) {
    std::vector<unsigned char> data(20, 'a');
    // Flag 0x20000 widens the line: all 20 bytes fit on one line, and ':' sits 12 columns to the
    // right of where a normal line has it.
    auto lines = Dump(0x20000, data.data(), static_cast<long>(data.size()));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find(':'), 74u + 1u);
    EXPECT_EQ(lines[0].substr(75), ":" + std::string(20, 'a'));

    // A Shift-JIS character crossing the line end shows whole on its first line
    // and as "." at the start of the next.
    QXWSetTextCode(0);
    std::vector<unsigned char> sj(18, 'b');
    sj[15] = 0x82;
    sj[16] = 0xA0;
    sj[17] = 0xB1;  // half-width katakana
    // Bytes 15 and 16 form one two-byte character that spans the 16-byte boundary. With flag
    // 0x10000 it shows whole at the end of line one, its trailing byte shows as '.' on line two,
    // and the single byte 0xB1 follows unchanged.
    lines = Dump(0x10000, sj.data(), static_cast<long>(sj.size()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(63), ":bbbbbbbbbbbbbbb\x82\xA0");
    EXPECT_EQ(lines[1].substr(63), ":.\xB1");
    // Without flag 0x10000, neither byte on line two is printed as a character.
    lines = Dump(0, sj.data(), static_cast<long>(sj.size()));
    EXPECT_EQ(lines[1].substr(63), ":..");
}

}  // namespace
}  // namespace qx::test
