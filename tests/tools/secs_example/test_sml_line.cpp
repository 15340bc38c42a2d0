/*
 * Checks that ParseSml turns one line of message text into a stream and function code and an
 * encoded body, that it refuses malformed lines with an error, and that BodyLines and SfName
 * render the results back as text.
 */
#include <gtest/gtest.h>

#include "tools/secs_example/core/sml_line.h"

namespace qx::example {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SmlLine, ParsesMessagesIntoBodies) {
    struct Case {
        const char* text;
        int sf;
        Bytes body;
    };
    // Codes put the stream in the high byte and the function in the low one, with 0x8000 for W, so
    // S2F41 W is 0x8229. Items start with a format byte (0x01 list, 0x41 text, 0x21 binary, 0xB1
    // U4) and then a length; the [9] gives way to the one item the list actually holds.
    const Case cases[] = {
        {"S1F1 W", 0x8101, {}},
        {"s1f2", 0x0102, {}},
        {"S1F2 <L <A 'MDLN'> <A \"REV\">>",
         0x0102,
         {0x01, 0x02, 0x41, 0x04, 'M', 'D', 'L', 'N', 0x41, 0x03, 'R', 'E', 'V'}},
        {"S2F41 W <L[9] <L>>", 0x8229, {0x01, 0x01, 0x01, 0x00}},
        {"S6F11 <U4 1 2,3>", 0x060B, {0xB1, 0x0C, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}},
        {"S1F3 <B 0x01 0x02>", 0x0103, {0x21, 0x02, 0x01, 0x02}},
        {"S1F3 <A 'a > b'>", 0x0103, {0x41, 0x05, 'a', ' ', '>', ' ', 'b'}},
        {"S1F3 <A>", 0x0103, {0x41, 0x00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::string error;
        const auto m = ParseSml(c.text, error);
        ASSERT_TRUE(m.has_value()) << error;
        EXPECT_EQ(m->sf, c.sf);
        EXPECT_EQ(m->body, c.body);
    }
}

TEST(SmlLine, RefusesBrokenText) {
    // Among these, stream 200 is too large for the code, and two top-level items are one item too
    // many.
    for (const char* text : {"", "S1", "F1S1", "S1F1 W <L", "S1F1 <A 'open>", "S1F1 <Q 1>",
                             "S1F1 <A 'x'> <A 'y'>", "S200F1"}) {
        SCOPED_TRACE(text);
        std::string error;
        EXPECT_FALSE(ParseSml(text, error).has_value());
        EXPECT_FALSE(error.empty());
    }
}

TEST(SmlLine, RendersBodiesAsIndentedLines) {
    std::string error;
    const auto m = ParseSml("S1F14 <L <B 0x00> <L <A 'EQ'>> <L>>", error);
    ASSERT_TRUE(m.has_value()) << error;
    // Lists show their count and indent their items by two spaces, a list with items closes on its
    // own line, and an empty list stays on one line.
    const std::vector<std::string> expected = {
        "<L[3]", "  <B[1] 0x00>", "  <L[1]", "    <A[2] \"EQ\">", "  >", "  <L[0]>", ">"};
    EXPECT_EQ(BodyLines(m->body), expected);
    EXPECT_TRUE(BodyLines({}).empty());
    EXPECT_EQ(SfName(0x8101), "S1F1 W");
}

}  // namespace
}  // namespace qx::example
