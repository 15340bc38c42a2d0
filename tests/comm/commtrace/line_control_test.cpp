/*
 * Checks FormatLineControl and TraceLineControl. FormatLineControl renders one serial line-control
 * item (a control character, a length byte or a block header) as text with a direction label.
 * TraceLineControl writes that text to the block's communication trace at a fixed level, with a
 * send or receive category.
 */
#include "comm/commtrace/line_control.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "comm/commtrace/trace_kind.h"
#include "trace_fixture.h"

namespace qx {
namespace {

// The formatter returns how many characters it wrote, and the string is built from that count, so
// the buffer need not be terminated.
std::string Format(int direction, LineItem item, std::vector<std::uint8_t> bytes) {
    std::array<char, 160> out;
    const std::size_t n = FormatLineControl(direction, item, bytes, out);
    return std::string(out.data(), n);
}

TEST(LineControl, Formats) {
    const std::vector<std::uint8_t> block = {0x0a, 0x00, 0x01, 0x81, 0x01, 0x80, 0x01,
                                             0x00, 0x00, 0x00, 0x05, 0x01, 0x09};
    struct Case {
        const char* name;
        int direction;
        LineItem item;
        std::vector<std::uint8_t> bytes;
        const char* expected;
    };
    // Direction labels are padded to eight columns. Known control characters get a name after
    // their hex and others get only the hex; a length byte is also shown in decimal. A received
    // block puts its length in parentheses where a sent one uses colons. A block shorter than its
    // header shows the missing words as zeros.
    const Case cases[] = {
        {"ENQ received", kLineReceive, LineItem::kCharacter, {0x05}, "Receive :05:ENQ"},
        {"EOT sent", kLineSend, LineItem::kCharacter, {0x04}, "Send    :04:EOT"},
        {"NAK", kLineSend, LineItem::kCharacter, {0x15}, "Send    :15:NAK"},
        {"ESC", kLineReceive, LineItem::kCharacter, {0x1b}, "Receive :1b:ESC"},
        {"unnamed character", kLineControl, LineItem::kCharacter, {0x41}, "Control :41"},
        {"direction 3", kLineControl3, LineItem::kCharacter, {0x06}, "Control :06:ACK"},
        {"length byte", kLineReceive, LineItem::kLengthByte, {0xf4}, "Receive :f4:LEN= 244"},
        {"received block", kLineReceive, LineItem::kBlock, block,
         "Receive (0a:LEN=  10)    0x0001   0x8101   0x8001          0x0000.0005:0x0109"},
        {"sent block", kLineSend, LineItem::kBlock, block,
         "Send    :0a:LEN=  10:    0x0001   0x8101   0x8001          0x0000.0005:0x0109"},
        {"block cut short",
         kLineReceive,
         LineItem::kBlock,
         {0x0a, 0x00, 0x01},
         "Receive (0a:LEN=  10)    0x0001   0x0000   0x0000          0x0000.0000:0x0000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Format(c.direction, c.item, c.bytes), c.expected);
    }
}

using LineControlTrace = test::TraceFixture;

// The level and category attributes give each line its " 6:RT:" style prefix. Once the trace level
// drops to 5 the third call writes nothing, which shows the records are written at level 6.
TEST_F(LineControlTrace, WrittenAtLevelSixWithSideCategory) {
    QXWTraceSet(&a_.trct, kTraceOutFile, kTraceAttrLevel | kTraceAttrCategory, 6, 0);
    const std::uint8_t enq = 0x05;
    TraceLineControl(a_, kTraceLineReceive, kLineReceive, LineItem::kCharacter, {&enq, 1});
    TraceLineControl(a_, kTraceLineSend, kLineSend, LineItem::kCharacter, {&enq, 1});
    QXWTraceSet(&a_.trct, -1, -1, 5, 0);
    TraceLineControl(a_, kTraceLineSend, kLineSend, LineItem::kCharacter, {&enq, 1});
    const std::vector<std::string> expected = {" 6:RT:Receive :05:ENQ", " 6:ST:Send    :05:ENQ"};
    EXPECT_EQ(Lines(), expected);
}

}  // namespace
}  // namespace qx
