/*
 * Checks the rendering of body items as text lines, through the Render helper and
 * QXSMssgGetItemText directly. Tests cover how each style lays out lists and items, the value
 * forms of each format, how quotes are chosen, splitting long items over lines, cutting with an
 * ellipsis when the buffer is short, escapes and converted text, and the dump column with raw
 * bytes. Others check that a structure error stops after the good items and what
 * StructureErrorText says, names taken from a loaded definition file, random bytes, and bad
 * arguments.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "comm/mdmssg/md_naming_connection.h"
#include "text_test_body.h"
#include "util/base/result.h"

namespace qx::test {
namespace {

using Lines = std::vector<std::string>;

// A style number moves into the flags above kTextStyleShift.
constexpr int kStyle1 = 1 << kTextStyleShift;
constexpr int kStyle2 = 2 << kTextStyleShift;
constexpr int kStyle3 = 3 << kTextStyleShift;
constexpr int kStyle4 = 4 << kTextStyleShift;

TEST(ItemText, ListOfNumberAndTextInEachStyle) {
    const Body body = Body().List(2).U4(1001).Ascii("OK");
    struct Case {
        const char* name;
        int flags;
        Lines lines;
    };
    const Case cases[] = {
        {"style 0", 0, {"L[2]", "  U4[1]=1001", "  A[2]=\"OK\""}},
        {"style 1", kStyle1, {"L2", "  4U 1001", "  A \"OK\""}},
        {"style 2", kStyle2, {"<L[2]", "  <U4[1] 1001>", "  <A[2] \"OK\">"}},
        {"style 4", kStyle4, {"<L,2", "  U4[1]=1001", "  A[2]=\"OK\""}},
        {"style 3 renders as 0", kStyle3, {"L[2]", "  U4[1]=1001", "  A[2]=\"OK\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Rendered r = Render(body, c.flags);
        EXPECT_EQ(r.lines, c.lines);
        EXPECT_EQ(r.depths, (std::vector<int>{0, 1, 1}));
        EXPECT_EQ(r.end, kNoRecord);
    }
}

TEST(ItemText, ValuesOfEachFormat) {
    const std::uint8_t t1 = 1;
    const std::uint8_t t0 = 0;
    const std::uint8_t bin[] = {0x00, 0xAB};
    const std::int64_t i8 = -5;
    const std::int8_t i1 = -1;
    const std::uint16_t u2[] = {1, 65535};
    const double f8 = 1.5;
    const float f4 = -0.25f;
    struct Case {
        const char* name;
        Body body;
        int flags;
        std::string line;
    };
    // Booleans show as hex bytes in styles 0 and 1 and as T or F in styles 2 and 4; F8 prints 17
    // digits after the point and F4 prints 8.
    Case cases[] = {
        {"boolean style 0", Body().Item(FormatCode::kBoolean, 1, &t1), 0, "T[1]=0x01"},
        {"boolean style 1", Body().Item(FormatCode::kBoolean, 1, &t1), kStyle1, "T 0x01"},
        {"boolean style 2", Body().Item(FormatCode::kBoolean, 1, &t1), kStyle2, "<T[1] T>"},
        {"boolean style 4", Body().Item(FormatCode::kBoolean, 1, &t0), kStyle4, "T[1]=F"},
        {"binary", Body().Item(FormatCode::kBinary, 2, bin), 0, "B[2]=0x00,0xab"},
        {"I8", Body().Item(FormatCode::kI8, 1, &i8), kStyle1, "8S -5"},
        {"I1", Body().Item(FormatCode::kI1, 1, &i1), 0, "I1[1]=-1"},
        {"U2", Body().Item(FormatCode::kU2, 2, u2), kStyle2, "<U2[2] 1,65535>"},
        {"F8", Body().Item(FormatCode::kF8, 1, &f8), 0, "F8[1]=1.50000000000000000e+00"},
        {"F4", Body().Item(FormatCode::kF4, 1, &f4), 0, "F4[1]=-2.50000000e-01"},
        {"empty U4", Body().Item(FormatCode::kU4, 0, nullptr), kStyle2, "<U4[0] >"},
        {"empty text", Body().Ascii(""), 0, "A[0]=\"\""},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Render(c.body, c.flags).lines, Lines{c.line});
    }
}

// A text is put in double quotes, or in single quotes if it holds a double quote; holding both
// kinds, it is left unquoted.
TEST(ItemText, QuotesFollowTheText) {
    struct Case {
        const char* text;
        std::string line;
    };
    const Case cases[] = {
        {"plain", "A[5]=\"plain\""},
        {"say \"hi\"", "A[8]='say \"hi\"'"},
        {"it's \"x\"", "A[8]=it's \"x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Render(Body().Ascii(c.text), 0).lines, Lines{c.line});
    }
}

// Chunked lines hold 20 values, and each continuation starts with a comma under the gap before the
// values; text goes 100 characters per line, indented 7 spaces, the width of A[230]=.
TEST(ItemText, ChunkedRenderingOfLongItems) {
    std::vector<std::uint8_t> values(45);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint8_t>(i);
    const Body body = Body().List(1).Item(FormatCode::kU1, 45, values.data());
    const Rendered r = Render(body, kStyle2 | kTextChunked);
    ASSERT_EQ(r.lines.size(), 4u);
    EXPECT_EQ(r.lines[1], "  <U1[45] 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19");
    EXPECT_EQ(r.lines[2], "         ,20,21,22,23,24,25,26,27,28,29,30,31,32,33,34,35,36,37,38,39");
    EXPECT_EQ(r.lines[3], "         ,40,41,42,43,44>");
    EXPECT_EQ(r.depths, (std::vector<int>{0, 1, 1, 1}));

    const std::string text(230, 'x');
    const Rendered t = Render(Body().Ascii(text.c_str()), kTextChunked);
    ASSERT_EQ(t.lines.size(), 3u);
    EXPECT_EQ(t.lines[0], "A[230]=\"" + std::string(100, 'x'));
    EXPECT_EQ(t.lines[1], std::string(7, ' ') + std::string(100, 'x'));
    EXPECT_EQ(t.lines[2], std::string(7, ' ') + std::string(30, 'x') + "\"");
}

TEST(ItemText, ShortBufferEndsWithEllipsis) {
    std::vector<std::uint32_t> values(10, 123456);
    const Body numbers = Body().Item(FormatCode::kU4, 10, values.data());
    // At 30 bytes the numbers stop at the last whole value that still leaves room for "...":
    // adding a third ,123456 would bring the 23-character line to 30.
    const Rendered r = Render(numbers, 0, 30);
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(r.lines[0], "U4[10]=123456,123456...");
    EXPECT_LT(r.lines[0].size(), 30u);

    const std::string text(50, 'y');
    const Rendered t = Render(Body().Ascii(text.c_str()), 0, 30);
    ASSERT_EQ(t.lines.size(), 1u);
    // The cut text line is 7 + 14 + 5 = 26 characters, with " ..." put before the closing quote.
    EXPECT_EQ(t.lines[0], "A[50]=\"" + std::string(14, 'y') + " ...\"");
    // Even a tiny buffer is never overrun.
    const Rendered tiny = Render(Body().List(1).Ascii(text.c_str()), kTextDump, 4);
    // A buffer of 4 keeps 3 characters and the terminator on each line.
    EXPECT_EQ(tiny.lines, (Lines{"L[1", "  A"}));
}

TEST(ItemText, EscapesAndConvertedText) {
    const Rendered escaped = Render(Body().Ascii("a\nb  "), kMssgOctal);
    // kMssgOctal writes the newline as \012 and drops the trailing spaces, while the count stays
    // 6.
    EXPECT_EQ(escaped.lines, Lines{"A[6]=\"a\\012b\""});
    const Body kanji = Body().Item(FormatCode::kText2, 0, "ABC", 8);
    // With kMssgConvert a kText2 item is labelled M8, K8 or W8 in styles 0, 1 and 4, carrying its
    // charset; without it the label is K.
    EXPECT_EQ(Render(kanji, kMssgConvert).lines, Lines{"M8[3]=\"ABC\""});
    EXPECT_EQ(Render(kanji, kMssgConvert | kStyle1).lines, Lines{"K8 \"ABC\""});
    EXPECT_EQ(Render(kanji, kMssgConvert | kStyle4).lines, Lines{"W8[3]=\"ABC\""});
    EXPECT_EQ(Render(kanji, 0).lines, Lines{"K[3]=\"ABC\""});
}

TEST(ItemText, ItemDumpColumns) {
    const Body body = Body().U4(1001);
    const Rendered r = Render(body, kTextDump);
    ASSERT_EQ(r.lines.size(), 1u);
    // The value text is padded to column 60, then ":[offset]" and the item's bytes in hex: b1 04
    // and 1001 as 00 00 03 e9.
    EXPECT_EQ(r.lines[0], "U4[1]=1001" + std::string(50, ' ') + ":[     0] b1 04 00 00 03 e9");
    const Rendered wide = Render(body, kTextDump | kTextDumpWide | kTextDumpShift);
    // Wide and shifted dump moves the column to 74.
    EXPECT_EQ(wide.lines[0].find(":["), 74u);

    std::vector<std::uint32_t> values(20, 1000000);
    const Body many = Body().Item(FormatCode::kU4, 20, values.data());
    const std::string line = Render(many, kTextDump).lines.at(0);
    EXPECT_EQ(line.find(":["), 60u);
    EXPECT_NE(line.find(",1000000, ... "), std::string::npos);
    // Twenty U4 values give length byte 0x50 (80); the dump shows 16 bytes with an extra space
    // after the eighth, then " ... ", and 0x000f4240 is 1000000.
    EXPECT_EQ(line.substr(60), ":[     0] b1 50 00 0f 42 40 00 0f  42 40 00 0f 42 40 00 0f ... ");
    const std::string text =
        Render(Body().Ascii(std::string(80, 'z').c_str()), kTextDump).lines.at(0);
    EXPECT_EQ(text.substr(0, 60), "A[80]=\"" + std::string(48, 'z') + " ... ");
}

TEST(ItemText, StructureErrorStopsAfterTheGoodItems) {
    // 0xFD is no legal format code, so only the L[2] and its U4 come out and the walk ends with
    // kInvalid.
    const Body body = Body().List(2).U4(7).Raw({0xFD, 0x01, 0x00});
    const Rendered r = Render(body, 0);
    EXPECT_EQ(r.lines, (Lines{"L[2]", "  U4[1]=7"}));
    EXPECT_EQ(r.end, kInvalid);
    EXPECT_STREQ(StructureErrorText(r.end, false), "Illegal format code appeared");
    // 0x41 0x09 claims nine ASCII bytes but only one follows, which gives kTooLarge; the second
    // StructureErrorText argument picks "Item" or "Data" wording.
    const Rendered cut = Render(Body().Raw({0x41, 0x09, 'a'}), 0);
    EXPECT_TRUE(cut.lines.empty());
    EXPECT_EQ(cut.end, kTooLarge);
    EXPECT_STREQ(StructureErrorText(cut.end, true), "Item size exceed total message size");
    EXPECT_STREQ(StructureErrorText(kTooLarge, false), "Data size exceed total message size");
    EXPECT_STREQ(StructureErrorText(kWrongState, false), "Length byte size = 0");
    EXPECT_STREQ(StructureErrorText(-99, false), "Any message structure error");
}

TEST(ItemText, NamesFromMatchedDefinitions) {
    // The definition for S1F3 is written to a temporary directory, loaded into the table set, and
    // the directory removed after loading.
    char dir[] = "/tmp/mssgtext-test-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/defs.sml";
    std::ofstream(path) << "S1F3 W\n<L[0..N]SVIDS\n<U4[1]SVID>\n";
    MdTableSet set;
    ASSERT_EQ(set.Load(0, {}, path), 0);
    std::filesystem::remove_all(dir);
    MdNamingConnection conn(&set);
    const Body body = Body().List(2).U4(5).U4(6);
    struct Case {
        int flags;
        Lines lines;
    };
    // A list shows its name after the count and each item its name with ":index" of its place in
    // the list; without kTextNames nothing is named.
    const Case cases[] = {
        {kTextNames, {"L[2]SVIDS", "  U4[1]SVID:1=5", "  U4[1]SVID:2=6"}},
        {kTextNames | kStyle1, {"L2,SVIDS", "  4U,SVID:1 5", "  4U,SVID:2 6"}},
        {kTextNames | kStyle2, {"<L[2]SVIDS", "  <U4[1]SVID:1 5>", "  <U4[1]SVID:2 6>"}},
        {kTextNames | kStyle4, {"<L,2,SVIDS", "  U4[1]SVID:1=5", "  U4[1]SVID:2=6"}},
        {0, {"L[2]", "  U4[1]=5", "  U4[1]=6"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.flags);
        MssgGetContext ctx;
        SecsHeader head;
        head.stream = 1;
        head.function = 3;
        // kMssgOctal at init is the flag that makes the context ask the connection for names.
        ASSERT_EQ(QXSMssgGetInit(&ctx, kMssgOctal, body.Data(), body.Size(), &conn, &head), 0);
        Lines lines;
        char line[256];
        // Rendering goes on until a negative status such as kNoRecord at the end of the body.
        while (QXSMssgGetItemText(&ctx, c.flags, body.Data(), nullptr, nullptr, line,
                                  sizeof line) >= 0)
            lines.emplace_back(line);
        QXSMssgGetEnd(&ctx);
        EXPECT_EQ(lines, c.lines);
    }
}

// Bodies come from outside: any bytes render the items before the first fault and
// stop there, whatever the flags and the buffer size.
TEST(ItemText, RandomBytesNeverBreakTheRenderer) {
    std::mt19937 rng(777);
    const int flag_sets[] = {0, kStyle1 | kTextChunked, kStyle2 | kTextDump | kMssgOctal,
                             kStyle4 | kTextDump | kTextDumpWide | kMssgConvert | kTextChunked};
    for (int round = 0; round < 300; ++round) {
        Body body;
        const int n = static_cast<int>(rng() % 64);
        for (int i = 0; i < n; ++i) body.Raw({static_cast<std::uint8_t>(rng())});
        for (const int flags : flag_sets) {
            const int size = 1 + static_cast<int>(rng() % 120);
            const Rendered r = Render(body, flags, size);
            EXPECT_LT(r.end, 0);
            for (const auto& line : r.lines) EXPECT_LT(line.size(), static_cast<std::size_t>(size));
        }
    }
}

TEST(ItemText, BadArguments) {
    char line[16];
    MssgGetContext ctx;
    // A context never passed to QXSMssgGetInit, or a null one, reports kNotOpen.
    EXPECT_EQ(QXSMssgGetItemText(&ctx, 0, nullptr, nullptr, nullptr, line, sizeof line), kNotOpen);
    EXPECT_EQ(QXSMssgGetItemText(nullptr, 0, nullptr, nullptr, nullptr, line, sizeof line),
              kNotOpen);
    const Body body = Body().U4(1);
    ASSERT_EQ(QXSMssgGetInit(&ctx, 0, body.Data(), body.Size(), nullptr), 0);
    // A null line buffer or a size of 0 is refused with kInvalid.
    EXPECT_EQ(QXSMssgGetItemText(&ctx, 0, body.Data(), nullptr, nullptr, nullptr, 16), kInvalid);
    EXPECT_EQ(QXSMssgGetItemText(&ctx, 0, body.Data(), nullptr, nullptr, line, 0), kInvalid);
    QXSMssgGetEnd(&ctx);
    MssgPutContext put;
    // A put context never passed to QXSMssgPutInit also reports kNotOpen.
    EXPECT_EQ(QXSMssgPutItemText(&put, 0, line, "U4[1]=1"), kNotOpen);
}

}  // namespace
}  // namespace qx::test
