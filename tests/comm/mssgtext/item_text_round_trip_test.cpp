// Bodies built at random render to text and read back to the same bytes, in every
// style whose rendering keeps all information.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "text_test_body.h"
#include "util/base/result.h"

namespace qx::test {
namespace {

// Fifteen leaf formats, chosen by index with Pick(0, 14).
constexpr FormatCode kLeafFormats[] = {
    FormatCode::kBinary, FormatCode::kBoolean, FormatCode::kAscii, FormatCode::kJis8,
    FormatCode::kText2,  FormatCode::kI8,      FormatCode::kI1,    FormatCode::kI2,
    FormatCode::kI4,     FormatCode::kF8,      FormatCode::kF4,    FormatCode::kU8,
    FormatCode::kU1,     FormatCode::kU2,      FormatCode::kU4,
};

// Builds random bodies, repeatable from the seed: one to four top-level items, each a list with
// probability one in five up to depth 3, else a leaf.
class RandomBody {
  public:
    explicit RandomBody(unsigned seed) : rng_(seed) {}

    Body Make() {
        Body body;
        const int top = Pick(1, 4);
        for (int i = 0; i < top; ++i) Add(body, 0);
        return body;
    }

  private:
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    // The set has 76 characters, indexes 0 to 75; up to 12 are drawn, then quote 1 adds a double
    // quote, 2 a single quote, and 0 or 3 nothing.
    std::string Text() {
        // Printable text; a text holds at most one kind of quote so it stays quoted.
        static const std::string chars =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789 ,.=<>[]-_:;!?";
        std::string text;
        const int n = Pick(0, 12);
        for (int i = 0; i < n; ++i) text += chars[static_cast<std::size_t>(Pick(0, 75))];
        const int quote = Pick(0, 3);
        if (quote == 1) text += '"';
        if (quote == 2) text += '\'';
        return text;
    }

    void Add(Body& body, int depth) {
        if (depth < 3 && Pick(0, 4) == 0) {
            const int n = Pick(0, 3);
            body.List(n);
            for (int i = 0; i < n; ++i) Add(body, depth + 1);
            return;
        }
        const FormatCode format = kLeafFormats[Pick(0, 14)];
        const int unit = FormatUnitSize(static_cast<int>(format));
        // Text goes in as a C string with count 0; only kText2 carries a charset, picked from 2, 8
        // and 9.
        if (IsTextFormat(static_cast<int>(format))) {
            const std::string text = Text();
            const std::uint16_t charsets[] = {2, 8, 9};
            body.Item(format, 0, text.c_str(),
                      format == FormatCode::kText2 ? charsets[Pick(0, 2)] : 0);
            return;
        }
        // Numeric items hold 0 to 5 elements of the format's unit size.
        const int count = Pick(0, 5);
        std::vector<std::uint8_t> values(static_cast<std::size_t>(count * unit));
        for (int i = 0; i < count; ++i) {
            std::uint8_t* at = values.data() + i * unit;
            // Two 32-bit draws make 64 random bits; integer formats keep the first unit bytes of
            // them.
            const std::uint64_t bits = (std::uint64_t{rng_()} << 32) | rng_();
            if (format == FormatCode::kF8) {
                // Scaling a random integer with ldexp always gives a finite float, never the
                // infinities or NaNs that raw bit patterns could form.
                const double d =
                    std::ldexp(static_cast<double>(static_cast<std::int64_t>(bits)), Pick(-80, 20));
                std::memcpy(at, &d, 8);
            } else if (format == FormatCode::kF4) {
                const float f =
                    std::ldexp(static_cast<float>(static_cast<std::int32_t>(bits)), Pick(-40, 10));
                std::memcpy(at, &f, 4);
            } else if (format == FormatCode::kBoolean) {
                *at = static_cast<std::uint8_t>(bits & 1);  // T and F keep only 0 and 1
            } else {
                std::memcpy(at, &bits, static_cast<std::size_t>(unit));
            }
        }
        body.Item(format, count, values.data());
    }

    std::mt19937 rng_;
};

// Style 3 is left out because it renders as style 0. Each round renders the body, feeds every line
// back with the same flags and needs the rebuilt bytes to equal the original exactly.
TEST(ItemTextRoundTrip, RandomBodiesReadBackToTheSameBytes) {
    RandomBody random(20240611);
    const int styles[] = {0, 1, 2, 4};
    for (int round = 0; round < 200; ++round) {
        const Body body = random.Make();
        for (const int style : styles) {
            SCOPED_TRACE("round " + std::to_string(round) + " style " + std::to_string(style));
            const int flags = (style << kTextStyleShift) | kMssgConvert;
            const Rendered r = Render(body, flags, 65536);
            // kNoRecord here means the whole body was rendered, not cut off by an error.
            ASSERT_EQ(r.end, kNoRecord);
            std::vector<std::uint8_t> out(65536);
            MssgPutContext put;
            ASSERT_EQ(QXSMssgPutInit(&put, kMssgConvert, out.data(), static_cast<int>(out.size()),
                                     nullptr),
                      0);
            for (const std::string& line : r.lines) {
                ASSERT_EQ(QXSMssgPutItemText(&put, flags, out.data(), line.c_str()), 0) << line;
            }
            // Bracket styles end an open list with a separate closing line, which is appended
            // here.
            if (IsBracketStyle(style)) {
                EXPECT_EQ(QXSMssgPutItemText(&put, flags, out.data(), "  >"), 0);
            }
            const int length = QXSMssgPutEnd(&put);
            ASSERT_EQ(length, body.Size());
            EXPECT_EQ(std::memcmp(out.data(), body.Data(), static_cast<std::size_t>(length)), 0);
        }
    }
}

// A rejected line adds nothing to the body. Of the accepted lines, ">" closes nothing,
// "U4[3]=1,2..." stops at its ellipsis and gives two values, and the single-quoted A keeps its
// double quote, yielding the 14 expected bytes.
TEST(ItemTextRoundTrip, LinesThatAreNoItems) {
    std::vector<std::uint8_t> out(64);
    MssgPutContext put;
    ASSERT_EQ(QXSMssgPutInit(&put, 0, out.data(), static_cast<int>(out.size()), nullptr), 0);
    struct Case {
        const char* line;
        int flags;
        int expect;
    };
    const Case cases[] = {
        {">", 2 << kTextStyleShift, kOk},
        {"", 0, kInvalid},
        {"X4[1]=1", 0, kInvalid},
        {"U4[1]=abc", 0, kInvalid},
        {"U4[1] 1", 0, kInvalid},
        {"L[", 0, kInvalid},
        {"L,-1", 4 << kTextStyleShift, kInvalid},
        {"U4[3]=1,2...", 0, kOk},
        {"  <A[2] 'x\"'>", 2 << kTextStyleShift, kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(QXSMssgPutItemText(&put, c.flags, out.data(), c.line), c.expect);
    }
    // 0xB1 is U4 with an 8-byte length holding 1 and 2 big-endian, and 0x41 is A of length 2
    // holding x and a double quote.
    const std::uint8_t expect[] = {0xB1, 8, 0, 0, 0, 1, 0, 0, 0, 2, 0x41, 2, 'x', '"'};
    ASSERT_EQ(QXSMssgPutEnd(&put), static_cast<int>(sizeof expect));
    EXPECT_EQ(std::memcmp(out.data(), expect, sizeof expect), 0);
}

// Values outside an item's element size are refused, never wrapped.
TEST(ItemTextRoundTrip, ValuesMustFitTheirFormat) {
    struct Case {
        const char* line;
        int expect;
        std::vector<std::uint8_t> body;
    };
    const Case cases[] = {
        {"U1[1]=255", kOk, {0xA5, 1, 0xFF}},
        {"U1[1]=256", kInvalid, {}},
        {"U1[1]=300", kInvalid, {}},
        {"U1[1]=-1", kInvalid, {}},
        {"U2[1]=65535", kOk, {0xA9, 2, 0xFF, 0xFF}},
        {"U2[1]=65536", kInvalid, {}},
        {"U4[1]=4294967296", kInvalid, {}},
        {"U8[1]=18446744073709551615",
         kOk,
         {0xA1, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"U8[1]=18446744073709551616", kInvalid, {}},
        {"I1[1]=-128", kOk, {0x65, 1, 0x80}},
        {"I1[1]=128", kInvalid, {}},
        {"I2[1]=-32769", kInvalid, {}},
        {"I4[1]=2147483647", kOk, {0x71, 4, 0x7F, 0xFF, 0xFF, 0xFF}},
        {"I4[1]=2147483648", kInvalid, {}},
        {"B[1]=0xFF", kOk, {0x21, 1, 0xFF}},
        {"B[1]=0x100", kInvalid, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<std::uint8_t> out(64);
        MssgPutContext put;
        ASSERT_EQ(QXSMssgPutInit(&put, 0, out.data(), static_cast<int>(out.size()), nullptr), 0);
        EXPECT_EQ(QXSMssgPutItemText(&put, 0, out.data(), c.line), c.expect);
        const int len = QXSMssgPutEnd(&put);
        ASSERT_EQ(len, static_cast<int>(c.body.size()));
        EXPECT_TRUE(std::equal(c.body.begin(), c.body.end(), out.begin()));
    }
}

}  // namespace
}  // namespace qx::test
