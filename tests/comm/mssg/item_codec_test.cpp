// Building and decoding items: every format code, length bytes, text rules.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "comm/mssg/mssg.h"
#include "mssg_test_util.h"
#include "util/base/result.h"

namespace qx {
namespace {

using test::BodyBuilder;
using test::BodyWalker;
using Bytes = std::vector<std::uint8_t>;

// Copies the values in the machine's own byte order, which is the form Put takes and the walker
// returns.
template <typename T>
Bytes HostBytes(std::initializer_list<T> values) {
    Bytes out(values.size() * sizeof(T));
    std::memcpy(out.data(), std::data(values), out.size());
    return out;
}

// unit is the byte size of one element; it turns values.size() into the element count.
struct RoundTripCase {
    const char* name;
    FormatCode format;
    int unit;
    Bytes values;    // host order
    Bytes wireHead;  // expected first bytes of the encoded item
};

TEST(ItemCodec, EveryNonTextFormatRoundTripsWithBoundaryValues) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr float kInfF = std::numeric_limits<float>::infinity();
    // Each wireHead is the format byte, one length byte giving the data size in bytes, then the
    // leading values big-endian, e.g. I2 -2 becomes FF FE. Only that prefix is compared, so U8
    // lists only its head.
    const RoundTripCase cases[] = {
        {"B", FormatCode::kBinary, 1, {0x00, 0x7F, 0xFF}, {0x21, 3, 0x00, 0x7F, 0xFF}},
        {"BOOLEAN", FormatCode::kBoolean, 1, {0, 1, 0xFF}, {0x25, 3, 0, 1, 0xFF}},
        {"I1",
         FormatCode::kI1,
         1,
         HostBytes<std::int8_t>({-128, 0, 127}),
         {0x65, 3, 0x80, 0, 0x7F}},
        {"I2",
         FormatCode::kI2,
         2,
         HostBytes<std::int16_t>({-32768, -2, 32767}),
         {0x69, 6, 0x80, 0x00, 0xFF, 0xFE, 0x7F, 0xFF}},
        {"I4",
         FormatCode::kI4,
         4,
         HostBytes<std::int32_t>({INT32_MIN, INT32_MAX}),
         {0x71, 8, 0x80, 0, 0, 0, 0x7F, 0xFF, 0xFF, 0xFF}},
        {"I8",
         FormatCode::kI8,
         8,
         HostBytes<std::int64_t>({INT64_MIN, -1, INT64_MAX}),
         {0x61, 24, 0x80, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"U1", FormatCode::kU1, 1, HostBytes<std::uint8_t>({0, 255}), {0xA5, 2, 0, 0xFF}},
        {"U2",
         FormatCode::kU2,
         2,
         HostBytes<std::uint16_t>({0, 0x1234, 65535}),
         {0xA9, 6, 0, 0, 0x12, 0x34}},
        {"U4",
         FormatCode::kU4,
         4,
         HostBytes<std::uint32_t>({1001, UINT32_MAX}),
         {0xB1, 8, 0, 0, 0x03, 0xE9}},
        {"U8",
         FormatCode::kU8,
         8,
         HostBytes<std::uint64_t>({0, UINT64_MAX, 0x0102030405060708}),
         {0xA1, 24}},
        {"F4",
         FormatCode::kF4,
         4,
         HostBytes<float>({std::nanf(""), kInfF, -kInfF, -0.0f, FLT_MAX, FLT_TRUE_MIN}),
         {0x91, 24, 0x7F, 0xC0, 0, 0, 0x7F, 0x80, 0, 0, 0xFF, 0x80, 0, 0, 0x80, 0, 0, 0}},
        {"F8",
         FormatCode::kF8,
         8,
         HostBytes<double>({std::nan(""), kInf, -kInf, DBL_MAX, DBL_TRUE_MIN, 1.5}),
         {0x81, 48, 0x7F, 0xF8, 0, 0, 0, 0, 0, 0, 0x7F, 0xF0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // e.g. I4 holds 8 bytes with unit 4, so count 2.
        const int count = static_cast<int>(c.values.size()) / c.unit;
        BodyBuilder b;
        ASSERT_EQ(b.Put(c.format, count, c.values.data()), kOk);
        const Bytes body = b.End();
        // Every case fits a single length byte, so the item is the format byte, one length byte
        // and the data.
        ASSERT_EQ(body.size(), 2 + c.values.size());
        EXPECT_EQ(Bytes(body.begin(), body.begin() + static_cast<long>(c.wireHead.size())),
                  c.wireHead);

        BodyWalker w(body);
        const auto d = w.Next();
        ASSERT_EQ(d.result, kOk);
        EXPECT_EQ(d.itemType, static_cast<std::uint32_t>(c.format));
        EXPECT_EQ(d.unit, c.unit);
        EXPECT_EQ(d.count, count);
        // memcmp checks NaN, -0.0 and the smallest subnormals bit for bit, which comparing with ==
        // could not.
        EXPECT_EQ(0, std::memcmp(d.values.data(), c.values.data(), c.values.size()));
        // After the only item the walker reports kNoRecord.
        EXPECT_EQ(w.Next().result, kNoRecord);
    }
}

TEST(ItemCodec, EmptyBodyAndEmptyList) {
    {
        // An empty body starts fine and yields no item.
        BodyWalker w({});
        ASSERT_EQ(w.init(), kOk);
        EXPECT_EQ(w.Next().result, kNoRecord);
    }
    BodyBuilder b;
    ASSERT_EQ(b.Put(FormatCode::kList, 0, nullptr), kOk);
    const Bytes body = b.End();
    EXPECT_EQ(body, (Bytes{0x01, 0x00}));
    BodyWalker w(body);
    const auto d = w.Next();
    EXPECT_EQ(d.result, kOk);
    // A list decodes with item type 0 and unit 0, and its count is the element count.
    EXPECT_EQ(d.itemType, 0u);
    EXPECT_EQ(d.unit, 0);
    EXPECT_EQ(d.count, 0);
    EXPECT_EQ(w.Next().result, kNoRecord);
}

TEST(ItemCodec, NumericItemsWithoutValuesNeedCountZero) {
    BodyBuilder b;
    // Count 0 with no values writes an empty U4 item; count 1 with no values is refused and writes
    // nothing, as the End check shows.
    EXPECT_EQ(b.Put(FormatCode::kU4, 0, nullptr), kOk);
    EXPECT_EQ(b.Put(FormatCode::kU4, 1, nullptr), kInvalid);
    EXPECT_EQ(b.End(), (Bytes{0xB1, 0x00}));
}

TEST(ItemCodec, LengthByteCountFollowsTheSizeAndTheMinimumFlag) {
    struct Case {
        const char* name;
        int dataBytes;
        int flags;
        Bytes head;  // format byte and length bytes
    };
    // One length byte covers up to 255 bytes, two up to 65535, three beyond; the format byte's low
    // two bits hold that count (0x21, 0x22, 0x23). Flags 0x100, 0x200 and 0x300 set a minimum of
    // 1, 2 or 3 length bytes, but never fewer than the size needs.
    const Case cases[] = {
        {"255 bytes", 255, 0, {0x21, 0xFF}},
        {"256 bytes", 256, 0, {0x22, 0x01, 0x00}},
        {"65535 bytes", 65535, 0, {0x22, 0xFF, 0xFF}},
        {"65536 bytes", 65536, 0, {0x23, 0x01, 0x00, 0x00}},
        {"forced 2", 1, 0x200, {0x22, 0x00, 0x01}},
        {"forced 3", 1, 0x300, {0x23, 0x00, 0x00, 0x01}},
        {"minimum below needed", 256, 0x100, {0x22, 0x01, 0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data(static_cast<std::size_t>(c.dataBytes), 0x5A);
        // The 70000-byte buffer has room for the 65536-byte case; Next gets the same size for its
        // value buffer.
        BodyBuilder b(70000);
        ASSERT_EQ(b.Put(FormatCode::kBinary, c.dataBytes, data.data(), c.flags), kOk);
        const Bytes body = b.End();
        ASSERT_EQ(body.size(), c.head.size() + data.size());
        EXPECT_EQ(Bytes(body.begin(), body.begin() + static_cast<long>(c.head.size())), c.head);
        BodyWalker w(body);
        const auto d = w.Next(70000);
        EXPECT_EQ(d.result, kOk);
        EXPECT_EQ(d.count, c.dataBytes);
    }
}

TEST(ItemCodec, ListLengthIsTheElementCount) {
    BodyBuilder b;
    // The 300-element list needs two length bytes, 01 2C, and the second list is forced to three
    // length bytes holding 2; lists take no values.
    ASSERT_EQ(b.Put(FormatCode::kList, 300, nullptr), kOk);
    ASSERT_EQ(b.Put(FormatCode::kList, 2, nullptr, 0x300), kOk);
    EXPECT_EQ(b.End(), (Bytes{0x02, 0x01, 0x2C, 0x03, 0x00, 0x00, 0x02}));
}

TEST(ItemCodec, DataIsCutToTheLargestLengthThreeBytesCanHold) {
    struct Case {
        const char* name;
        FormatCode format;
        int count;
        int expectedCount;
        std::uint32_t expectedLength;
    };
    // Three length bytes hold at most 0xFFFFFF bytes, and data is cut to whole elements below
    // that: U4 keeps 0x3FFFFF elements of 4 bytes, 0xFFFFFC in all. For 022 the two charset bytes
    // count in the length, leaving 0xFFFFFD characters.
    const Case cases[] = {
        {"B", FormatCode::kBinary, 0x1000000, 0xFFFFFF, 0xFFFFFF},
        {"U4", FormatCode::kU4, 0x400000, 0x3FFFFF, 0xFFFFFC},
        {"F8", FormatCode::kF8, 0x200000, 0x1FFFFF, 0xFFFFF8},
        {"A", FormatCode::kAscii, 0x1000001, 0xFFFFFF, 0xFFFFFF},
        {"022", FormatCode::kText2, 0x1000000, 0xFFFFFD, 0xFFFFFF},
    };
    const Bytes values(0x1000000 + 8, 0);
    const std::string empty;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BodyBuilder b(0x1000010);
        // Text formats get an empty string, which Put pads with spaces up to the count; other
        // formats read from the zeroed buffer, 8 bytes longer than the largest case.
        const void* v = IsTextFormat(static_cast<int>(c.format))
                            ? static_cast<const void*>(empty.c_str())
                            : values.data();
        ASSERT_EQ(b.Put(c.format, c.count, v), kOk);
        const Bytes body = b.End();
        // 4 is the format byte plus three length bytes.
        ASSERT_EQ(body.size(), 4 + c.expectedLength);
        EXPECT_EQ(body[1], c.expectedLength >> 16);
        EXPECT_EQ(body[2], (c.expectedLength >> 8) & 0xFF);
        EXPECT_EQ(body[3], c.expectedLength & 0xFF);
        BodyWalker w(body);
        const auto d = w.Next(0x1000001);
        EXPECT_EQ(d.result, kOk);
        EXPECT_EQ(d.count, c.expectedCount);
    }
}

TEST(ItemCodec, TextIsPaddedWithSpacesOrTruncatedToTheCount) {
    struct Case {
        const char* name;
        FormatCode format;
        int count;
        const char* text;
        Bytes body;
    };
    // A nonzero count pads with spaces or cuts the text, count 0 keeps the text's own length, and
    // null text acts as empty. 022 items begin with two charset bytes, here 00 08 by default,
    // which count in the length.
    const Case cases[] = {
        {"pad", FormatCode::kAscii, 5, "AB", {0x41, 5, 'A', 'B', ' ', ' ', ' '}},
        {"cut", FormatCode::kAscii, 1, "AB", {0x41, 1, 'A'}},
        {"own length", FormatCode::kAscii, 0, "AB", {0x41, 2, 'A', 'B'}},
        {"missing text", FormatCode::kAscii, 0, nullptr, {0x41, 0}},
        {"missing text padded", FormatCode::kJis8, 2, nullptr, {0x45, 2, ' ', ' '}},
        {"empty 022", FormatCode::kText2, 0, "", {0x49, 2, 0x00, 0x08}},
        {"022 padded", FormatCode::kText2, 3, "x", {0x49, 5, 0x00, 0x08, 'x', ' ', ' '}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BodyBuilder b;
        ASSERT_EQ(b.Put(c.format, c.count, c.text), kOk);
        EXPECT_EQ(b.End(), c.body);
    }
}

TEST(ItemCodec, TextWithinLimitsUsesTheStringLengthBetweenMinimumAndMaximum) {
    struct Case {
        int minCount;
        int maxCount;
        int expected;
    };
    // The length 5 of "hello" is kept within min..max: {2,10} keeps 5, {8,10} pads to 8, {1,3}
    // cuts to 3, {4,4} gives 4, and {0,0} falls back to the text's own length.
    const Case cases[] = {{2, 10, 5}, {8, 10, 8}, {1, 3, 3}, {0, 0, 5}, {4, 4, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.minCount << ".." << c.maxCount);
        Bytes body(64);
        MssgPutContext ctx;
        ASSERT_EQ(QXSMssgPutInit(&ctx, 0, body.data(), 64, nullptr), kOk);
        ASSERT_EQ(PutItem(ctx, 0, body.data(), MakeItemType(FormatCode::kAscii), c.minCount,
                          c.maxCount, "hello"),
                  kOk);
        // body[1] is the only length byte.
        EXPECT_EQ(body[1], c.expected);
        // PutEnd returns the body length: format byte, length byte and text.
        EXPECT_EQ(QXSMssgPutEnd(&ctx), 2 + c.expected);
    }
}

TEST(ItemCodec, Text2CarriesItsCharsetCodeInTheItemType) {
    BodyBuilder b;
    // The last argument is the charset code, stored as the two bytes after the length and counted
    // in it.
    ASSERT_EQ(b.Put(FormatCode::kText2, 0, "abc", 0, 0x1234), kOk);
    const Bytes body = b.End();
    EXPECT_EQ(body, (Bytes{0x49, 5, 0x12, 0x34, 'a', 'b', 'c'}));
    BodyWalker w(body);
    const auto d = w.Next();
    ASSERT_EQ(d.result, kOk);
    // When decoded, the charset code comes back in the upper 16 bits of itemType above the format
    // code, and count excludes the two code bytes.
    EXPECT_EQ(d.itemType, 0x12340000u | 022);
    EXPECT_EQ(d.count, 3);
    EXPECT_STREQ(reinterpret_cast<const char*>(d.values.data()), "abc");
}

TEST(ItemCodec, DefaultCharsetFollowsTheTextCodeSetting) {
    // Settings 0 and unlisted values such as 7 map to 8, 1 maps to 9 and 2 to 2.
    EXPECT_EQ(DefaultCharset(0), 8);
    EXPECT_EQ(DefaultCharset(1), 9);
    EXPECT_EQ(DefaultCharset(2), 2);
    EXPECT_EQ(DefaultCharset(7), 8);
}

// The local code is Shift-JIS: 日本 is 93 FA 96 7B.
TEST(ItemCodec, Text2ConversionBetweenLocalCodeAndItemCharset) {
    const std::string sjis = "\x93\xFA\x96\x7B";
    struct Case {
        const char* name;
        std::uint16_t charset;
        int flags;
        std::string stored;
    };
    // Only charsets 2 and 9 are converted, and only with kMssgConvert; 8 is already the local code
    // and 5 is stored as given. Decoding with the same flags converts back, so in each case the
    // walker yields the local bytes while count gives the stored size.
    const Case cases[] = {
        {"UTF-8", 2, kMssgConvert, "\xE6\x97\xA5\xE6\x9C\xAC"},
        {"EUC-JP", 9, kMssgConvert, "\xC6\xFC\xCB\xDC"},
        {"Shift-JIS unchanged", 8, kMssgConvert, sjis},
        {"other charset passes", 5, kMssgConvert, sjis},
        {"no conversion flag", 2, 0, sjis},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BodyBuilder b;
        ASSERT_EQ(b.Put(FormatCode::kText2, 0, sjis.c_str(), c.flags, c.charset), kOk);
        const Bytes body = b.End();
        ASSERT_EQ(body.size(), 4 + c.stored.size());
        EXPECT_EQ(std::string(body.begin() + 4, body.end()), c.stored);

        BodyWalker w(body);
        const auto d = w.Next(256, c.flags);
        ASSERT_EQ(d.result, kOk);
        EXPECT_EQ(d.count, static_cast<int>(c.stored.size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.values.data())), sjis);
    }
}

TEST(ItemCodec, OctalEscapesAreResolvedWhenBuilding) {
    struct Case {
        const char* name;
        const char* text;
        std::string stored;
    };
    // With kMssgOctal a backslash and three octal digits become one byte; \000 stays as text so no
    // NUL enters the item, and \400 stays because a first digit above 3 would overflow a byte.
    const Case cases[] = {
        {"letters", "a\\101\\102z", "aABz"},
        {"high byte", "\\377", "\xFF"},
        {"NUL never produced", "x\\000y", "x\\000y"},
        {"first digit above 3", "\\400", "\\400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BodyBuilder b;
        ASSERT_EQ(b.Put(FormatCode::kAscii, 0, c.text, kMssgOctal), kOk);
        const Bytes body = b.End();
        EXPECT_EQ(std::string(body.begin() + 2, body.end()), c.stored);
    }
}

TEST(ItemCodec, NonPrintableTextIsEscapedWhenDecoding) {
    struct Case {
        const char* name;
        FormatCode format;
        std::string stored;
        std::string shown;
    };
    // Decoding with kMssgOctal shows bytes as a backslash and three octal digits where the format
    // does not print them: B1 is escaped in ASCII but kept in JIS-8, where 80 is still escaped.
    const Case cases[] = {
        {"controls", FormatCode::kAscii, std::string("x\n\x7F", 3), "x\\012\\177"},
        {"embedded NUL", FormatCode::kAscii, std::string("a\0b", 3), "a\\000b"},
        {"katakana in ASCII", FormatCode::kAscii, "\xB1", "\\261"},
        {"katakana in JIS-8", FormatCode::kJis8, "\xB1\x80", "\xB1\\200"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The item head is built by hand: format code shifted left by 2 with a length-byte count
        // of 1 in the low bits, then the single length byte.
        Bytes body{static_cast<std::uint8_t>((static_cast<int>(c.format) << 2) | 1),
                   static_cast<std::uint8_t>(c.stored.size())};
        body.insert(body.end(), c.stored.begin(), c.stored.end());
        BodyWalker w(body);
        const auto d = w.Next(256, kMssgOctal);
        ASSERT_EQ(d.result, kOk);
        // count is the stored size, not the length of the escaped text.
        EXPECT_EQ(d.count, static_cast<int>(c.stored.size()));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.values.data())), c.shown);
    }
}

}  // namespace
}  // namespace qx
