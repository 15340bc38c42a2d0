#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "util/base/code.h"
#include "util/base/text.h"

namespace {

// "A", two kanji, two hiragana, two half-width katakana, a circled digit (a
// Windows-932 NEC special) and a kanji whose Shift-JIS trail byte is a backslash.
const std::string kUtf8 =
    "A\xE6\xBC\xA2\xE5\xAD\x97\xE3\x81\x8B\xE3\x81\xAA\xEF\xBD\xB6\xEF\xBE\x85"
    "\xE2\x91\xA0\xE8\xA1\xA8";
const std::string kSjis =
    "A\x8A\xBF\x8E\x9A\x82\xA9\x82\xC8\xB6\xC5\x87"
    "\x40\x95\x5C";
const std::string kEuc = "A\xB4\xC1\xBB\xFA\xA4\xAB\xA4\xCA\x8E\xB6\x8E\xC5\xAD\xA1\xC9\xBD";

struct Sample {
    int code;
    const std::string* text;
};
const Sample kSamples[] = {{kQXWCodeUtf8, &kUtf8}, {kQXWCodeSjis, &kSjis}, {kQXWCodeEuc, &kEuc}};

}  // namespace

TEST(Code, JapaneseSampleBetweenAllThreeCodes) {
    for (const auto& from : kSamples) {
        for (const auto& to : kSamples) {
            SCOPED_TRACE(std::to_string(from.code) + " -> " + std::to_string(to.code));
            EXPECT_EQ(qx::ConvertCode(*from.text, from.code, to.code), *to.text);
        }
    }
}

TEST(Code, InPlaceToAndFromTheLocalShiftJis) {
    ASSERT_EQ(QXWLocalCode(), kQXWCodeSjis);
    for (const auto& s : kSamples) {
        SCOPED_TRACE(s.code);
        char buf[64];
        std::snprintf(buf, sizeof buf, "%s", kSjis.c_str());
        EXPECT_EQ(QXWTextToCode(0, s.code, 0, buf, sizeof buf), static_cast<int>(s.text->size()));
        EXPECT_EQ(std::string(buf), *s.text);
        EXPECT_EQ(QXWTextFromCode(0, s.code, 0, buf, sizeof buf), static_cast<int>(kSjis.size()));
        EXPECT_EQ(std::string(buf), kSjis);
    }
}

TEST(Code, TrailingBlanksPaddingAndCut) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s", "\x82\xA9  ");  // hiragana plus blanks
    EXPECT_EQ(QXWTextToCode(0, kQXWCodeUtf8, 0, buf, sizeof buf), 3);
    EXPECT_STREQ(buf, "\xE3\x81\x8B");

    std::snprintf(buf, sizeof buf, "%s", "\x82\xA9 ");
    EXPECT_EQ(QXWTextToCode(0, kQXWCodeEuc, 6, buf, sizeof buf), 6);
    EXPECT_STREQ(buf, "\xA4\xAB    ");

    // Cut to the buffer, never inside a character.
    std::snprintf(buf, 8, "%s", "\x82\xA9\x82\xC8\x82\xA9");
    EXPECT_EQ(QXWTextToCode(0, kQXWCodeUtf8, 0, buf, 8), 6);
    EXPECT_STREQ(buf, "\xE3\x81\x8B\xE3\x81\xAA");

    // Equal or unknown codes leave the text alone, blanks included.
    std::snprintf(buf, sizeof buf, "%s", "ab  ");
    EXPECT_EQ(QXWTextToCode(0, 5, 10, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "ab  ");
    std::snprintf(buf, sizeof buf, "%s", "ab  ");
    EXPECT_EQ(QXWTextToCode(1, kQXWCodeSjis, 10, buf, sizeof buf), 4);
    EXPECT_STREQ(buf, "ab  ");
}

TEST(Code, CharactersWithoutATargetFormBecomeQuestionMarks) {
    // An emoji has no Shift-JIS form; invalid UTF-8 is replaced too.
    EXPECT_EQ(qx::ConvertCode("a\xF0\x9F\x98\x80"
                              "b\xFF"
                              "c",
                              kQXWCodeUtf8, kQXWCodeSjis),
              "a?b?c");
    // A JIS X 0212 character (3-byte EUC-JP) has no Shift-JIS form.
    EXPECT_EQ(qx::EucToSjis("\x8F\xB0\xA1x"), "?x");
    // IBM extension rows lie outside JIS X 0208 and so outside EUC-JP.
    EXPECT_EQ(qx::SjisToEuc("\xFA\x40x"), "?x");
}
