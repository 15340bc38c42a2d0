/*
 * Checks the text helpers: number parsing, the number of extra bytes in a multi-byte character for
 * each text code, octal escaping and unescaping, in-place case and trim operations, splitting, and
 * item lists. Several helpers read a process-wide text code. TextCodeScope sets that code and then
 * resets it to 0, the Shift-JIS setting, so later tests see the default again. The multi-byte
 * cases check that a trail byte is never taken as syntax, such as a backslash or a separator.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/base/text.h"

namespace {

// Runs a test body with another process-wide text code and restores Shift-JIS.
struct TextCodeScope {
    explicit TextCodeScope(int code) { QXWSetTextCode(code); }
    // Resetting in the destructor means a failed assertion, which leaves the test body early,
    // cannot leave another code set for later tests.
    ~TextCodeScope() { QXWSetTextCode(0); }
};

}  // namespace

// In these cases, a run of plain digits reads as decimal, and a run with hex letters or an x
// prefix reads as hexadecimal. Parsing stops at the first other character, so "5 ms" gives 5 and
// "12,3" gives 12. Text with no digits returns the fallback, here -7.
TEST(TextToNumber, Syntax) {
    struct Case {
        const char* text;
        std::int64_t want;
    } cases[] = {
        {"0x1F", 31},
        {"x1f", 31},
        {"1f", 31},
        {"19", 19},
        {"7fff", 0x7FFF},
        {"100", 100},
        {"12AB", 0x12AB},
        {"-5", -5},
        {"5 ms", 5},
        {"0X10", 16},
        {"X", -7},
        {"", -7},
        {"ms", -7},
        {"-", -7},
        {"+12", 12},
        {"0", 0},
        {"ffffffff", 0xFFFFFFFF},
        {"12,3", 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(QXWTextToNumber(c.text, -7), c.want);
    }
    // A null text also returns the fallback.
    EXPECT_EQ(QXWTextToNumber(nullptr, 3), 3);
}

// QXWCharExtra returns how many bytes follow the first byte of the same character, and 0 for a
// single-byte character. Under code 0, a lead byte counts only when the next byte is a valid trail
// byte, as the "\x88\x30" row shows.
TEST(CharExtra, PerTextCode) {
    struct Case {
        int code;
        const char* text;
        int want;
    } cases[] = {
        {0, "\x88\x9F", 1},  // kanji
        {0, "\x87\x40", 1},  // NEC special (circled digit)
        {0, "\xFA\x40", 1},  // IBM extension
        {0, "\x88\x30", 0},  // second byte too low
        {0, "\xB1", 0},      // half-width katakana
        {0, "A", 0},        {1, "\xB0\xA1", 1},     {1, "\x8E\xB1", 1},         {1, "A", 0},
        {2, "\xC3\xA9", 1}, {2, "\xE3\x81\x82", 2}, {2, "\xF0\x9F\x98\x80", 3}, {2, "A", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + ":" + c.text);
        // The scope sets the text code for this case only.
        TextCodeScope scope(c.code);
        EXPECT_EQ(QXWCharExtra(c.text), c.want);
    }
}

// Option 1 keeps half-width katakana, 2 keeps lead and trail bytes, and 4 keeps control bytes; any
// other such byte becomes a backslash and three octal digits. The size includes the terminator,
// and an escape that does not fit whole ends the output. So "ab\ncd" in 6 bytes stops at "ab",
// because "ab\012" would need 7.
TEST(TextEscape, OptionsAndLimits) {
    struct Case {
        const char* name;
        int options;
        const char* text;
        int size;
        const char* want;
    } cases[] = {
        {"line feed", 0, "a\nb", 64, "a\\012b"},
        {"katakana escaped", 0, "\xB1", 64, "\\261"},
        {"katakana kept", 1, "\xB1", 64, "\xB1"},
        {"lead and trail kept", 2, "\x88\x9F\xE0", 64, "\x88\x9F\xE0"},
        {"controls kept", 4, "\t\x7F", 64, "\t\x7F"},
        {"room for an escape checked first", 0, "ab\ncd", 6, "ab"},
        {"plain text cut", 0, "abcdef", 4, "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        // The return is the output length without the terminator, which is checked against strlen.
        const int n = QXWTextEscape(c.options, c.text, out, c.size);
        EXPECT_STREQ(out, c.want);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.want)));
    }
}

// An escape is decoded only when it has exactly three octal digits, a first digit of 0 to 3, a
// non-zero value, and a value other than the excluded byte; anything else is copied as written. A
// backslash that is a Shift-JIS trail byte does not start an escape.
TEST(TextUnescape, OctalEscapes) {
    struct Case {
        const char* name;
        int excluded;
        const char* text;
        const char* want;
    } cases[] = {
        {"letter", 0, "\\101", "A"},
        {"first digit above 3", 0, "\\400", "\\400"},
        {"zero kept", 0, "x\\000y", "x\\000y"},
        {"excluded kept", '"', "\\042", "\\042"},
        {"short escape", 0, "\\10", "\\10"},
        {"line feed", 0, "a\\012b", "a\nb"},
        {"trail byte backslash", 0, "\x95\\101", "\x95\\101"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        const int n = QXWTextUnescape(c.excluded, c.text, out, sizeof out);
        EXPECT_STREQ(out, c.want);
        EXPECT_EQ(n, static_cast<int>(std::strlen(c.want)));
    }
}

// Escaping can make the text up to four times longer: 254 bytes give at most 1016, which the
// 2048-byte buffer holds.
TEST(TextEscape, RoundTripOfAllBytesExceptNulAndBackslash) {
    std::string text;
    for (int c = 1; c < 256; ++c) {
        if (c != '\\') text += static_cast<char>(c);
    }
    char escaped[2048];
    char back[512];
    QXWTextEscape(0, text.c_str(), escaped, sizeof escaped);
    QXWTextUnescape(0, escaped, back, sizeof back);
    EXPECT_EQ(std::string(back), text);
}

TEST(TextOps, InPlaceOperations) {
    // Upper-casing skips trail bytes: the 0x61 after the lead 0x82 stays as it is, while the
    // single-byte letters change.
    char a[] = "ab\x82\x61z";  // a Shift-JIS character whose trail byte is a letter
    EXPECT_STREQ(QXWTextUpper(a), "AB\x82\x61Z");
    // TrimRight on the same array then yields "x y", so TrimLeft must move the text to the start
    // of the array rather than only returning an offset pointer.
    char b[] = " \t x y \t";
    EXPECT_STREQ(QXWTextTrimLeft(b), "x y \t");
    EXPECT_STREQ(QXWTextTrimRight(b), "x y");
    char c[] = "line\r\n\n";
    // All trailing carriage returns and line feeds are removed, not just one.
    EXPECT_STREQ(QXWTextTrimNewline(c), "line");
}

// Each split copies the text up to the first separator that is not a trail byte into part, returns
// its length, and moves the rest to the front of text. The last part takes whatever is left, and
// an empty text returns -1.
TEST(TextOps, SplitKeepsTheRestAndSkipsTrailBytes) {
    char text[] = "\x95\\x\\rest\\more";  // the first separator is a trail byte
    char part[16];
    EXPECT_EQ(QXWTextSplit(text, '\\', part, sizeof part), 3);
    EXPECT_STREQ(part, "\x95\\x");
    EXPECT_STREQ(text, "rest\\more");
    EXPECT_EQ(QXWTextSplit(text, '\\', part, sizeof part), 4);
    EXPECT_EQ(QXWTextSplit(text, '\\', part, sizeof part), 4);
    EXPECT_STREQ(part, "more");
    EXPECT_STREQ(text, "");
    EXPECT_EQ(QXWTextSplit(text, '\\', part, sizeof part), -1);
}

// Items are separated by commas or blanks and joined with the given separator, here "|". Quotes
// keep blanks, a backslash makes the next character literal, and consecutive commas give empty
// items. Mode 1 decodes octal escapes. The return is the item count.
TEST(TextOps, Items) {
    struct Case {
        const char* name;
        int mode;
        const char* text;
        const char* want;
        int items;
    } cases[] = {
        {"commas and blanks", 0, " a, b  c ,d ", "a|b|c|d", 4},
        {"quotes keep blanks", 0, "\"x y\",z", "x y|z", 2},
        {"backslash literal", 0, "a\\,b c", "a,b|c", 2},
        {"empty item", 0, "a,,b", "a||b", 3},
        {"octal mode", 1, "\\101\\102 c", "AB|c", 2},
        {"octal off", 0, "\\101", "101", 1},
        {"empty", 0, "   ", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        char out[64];
        EXPECT_EQ(QXWTextItems(c.mode, '|', c.text, out, sizeof out), c.items);
        EXPECT_STREQ(out, c.want);
    }
}
