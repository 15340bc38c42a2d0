// Settings file syntax and the section cursor.
#include "util/ini/ini.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "util/base/text.h"

namespace qx {
namespace {

// Entry compares all three fields, and PrintTo gives gtest a readable form when a comparison
// fails.
struct Entry {
    std::string section, key, value;
    bool operator==(const Entry&) const = default;
};

void PrintTo(const Entry& e, std::ostream* os) {
    *os << "[" << e.section << "] " << e.key << "=<" << e.value << ">";
}

// Writes text to a temporary file that lives as long as the object.
class IniFile {
  public:
    explicit IniFile(const std::string& text) {
        char tmpl[] = "/tmp/qx-ini-XXXXXX";
        const int fd = mkstemp(tmpl);
        path_ = tmpl;
        if (fd >= 0) {
            // The write result is ignored; a short write would show up as missing entries in the
            // test.
            [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
            ::close(fd);
        }
    }
    // Unlinking in the destructor removes the file even when an assertion ends the test early.
    ~IniFile() { ::unlink(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

  private:
    std::string path_;
};

// Opens the file on the wanted section and optionally overrides the flags; -1 keeps the flags Open
// set. It then collects entries until Next stops, checks that the end code -120 repeats on one
// more call, and closes the cursor.
std::vector<Entry> ReadAll(const std::string& text, const char* section, int flags = -1) {
    IniFile file(text);
    IniCursor cur;
    EXPECT_EQ(QXWIniOpen(&cur, file.path(), section), 0);
    if (flags >= 0) {
        EXPECT_EQ(QXWIniSetFlags(&cur, flags), 0);
    }
    std::vector<Entry> out;
    // Next writes the section, key and value into these buffers of kIniLineSize bytes each.
    char s[kIniLineSize], k[kIniLineSize], v[kIniLineSize];
    int rc;
    while ((rc = QXWIniNext(&cur, s, k, v)) == 0) out.push_back({s, k, v});
    EXPECT_EQ(rc, -120);
    EXPECT_EQ(QXWIniNext(&cur, s, k, v), -120);
    EXPECT_EQ(QXWIniClose(&cur), 0);
    return out;
}

// Each case is one line under a "[S]" header. Keys are upper-cased with blanks removed, and values
// keep their case and stop at the first unquoted blank or comment. A backslash makes the next
// character literal, and a quoted part ends the value at its closing quote.
TEST(IniSyntaxTest, EntriesNormaliseAsWritten) {
    struct Case {
        const char* name;
        const char* line;
        Entry expected;
    };
    const Case cases[] = {
        {"trailing comment", "PORT = 1  # the port", {"S", "PORT", "1"}},
        {"quoted two words", "HOST = \"my host\" ; comment", {"S", "HOST", "my host"}},
        {"unquoted two words", "HOST = my host", {"S", "HOST", "my"}},
        {"two-word key", "Trc Dir = logs", {"S", "TRCDIR", "logs"}},
        {"escaped quote", "V = a\\\"b", {"S", "V", "a\"b"}},
        {"escaped blank and backslash", "V = a\\ b\\\\c", {"S", "V", "a b\\c"}},
        {"quoted part ends the value", "V = \"ab\"cd", {"S", "V", "ab"}},
        {"quote after letters", "V = x\"a b\"y", {"S", "V", "xa b"}},
        {"value keeps case, key does not", "mixedKey=MixedValue", {"S", "MIXEDKEY", "MixedValue"}},
        {"quoted key blank kept", "\"a b\" = 1", {"S", "A B", "1"}},
        {"equals inside quotes", "\"k=x\" = v", {"S", "K=X", "v"}},
        {"no equals sign", "  Flag Only  ", {"S", "FLAGONLY", ""}},
        {"carriage returns dropped", "K\r = v\r", {"S", "K", "v"}},
        {"tabs as blanks", "\tK\t=\tv\tw", {"S", "K", "v"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto got = ReadAll(std::string("[S]\n") + c.line + "\n", "S");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0], c.expected);
    }
}

TEST(IniSyntaxTest, CommentsAndIgnoredLines) {
    const auto got = ReadAll(
        "[S]\n"
        "# hash\n"
        "   ; semicolon\n"
        "' quote\n"
        "// slashes\n"
        "/* not a block comment\n"
        "A = 1\n"
        "*/\n"
        "\n"
        "   \t\n"
        "= no key\n",
        "S");
    EXPECT_EQ(got, (std::vector<Entry>{{"S", "A", "1"}, {"S", "*/", ""}}));
}

// A backslash at the end of a line joins the next line, inside quotes as well, so LIST reads "1,
// 2".
TEST(IniSyntaxTest, ContinuationLines) {
    const auto got = ReadAll(
        "[S]\n"
        "KEY\\\n"
        "= joined\n"
        "LIST = \"1, \\\n"
        "2\"\n",
        "S");
    EXPECT_EQ(got, (std::vector<Entry>{{"S", "KEY", "joined"}, {"S", "LIST", "1, 2"}}));
}

TEST(IniSyntaxTest, MultiByteTrailBytesAreNeverSyntax) {
    QXWSetTextCode(0);  // Shift-JIS: 0x95 0x5C is one character whose trail byte is "\"
    const std::string sjis = "\x95\x5C";
    // L ends with the two-byte character followed by a real backslash, which continues onto the
    // empty next line. In the last key, only the single-byte letters are upper-cased.
    const auto got =
        ReadAll("[S]\nK = " + sjis + "\nL = a" + sjis + "\\\n\nlow\x82\x61 = x\n", "S");
    EXPECT_EQ(got, (std::vector<Entry>{
                       {"S", "K", sjis}, {"S", "L", "a" + sjis}, {"S", "LOW\x82\x61", "x"}}));
}

// The line is cut to the buffer, so the value keeps kIniLineSize - 1 bytes minus the four of "K =
// ". The rest of the long line is dropped rather than read as a new entry.
TEST(IniSyntaxTest, LongLinesAreCut) {
    const std::string value(5000, 'v');
    const auto got = ReadAll("[S]\nK = " + value + "\nNEXT = 2\n", "S");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].value.size(), kIniLineSize - 1 - 4);
    EXPECT_EQ(got[1], (Entry{"S", "NEXT", "2"}));
}

// In these cases, Open alone (flags -1) adds DEFAULT before the wanted section, 0x3 adds COMMON as
// well, and 0 gives the section only. Headers match regardless of case and blanks, and only the
// first matching section is read. A null name reads every section except DEFAULT and COMMON, and
// lines before the first header are never returned.
TEST(IniCursorTest, SectionSelection) {
    const std::string text =
        "BEFORE = 0\n"
        "[DEFAULT]\n"
        "D = 1\n"
        "[common]\n"
        "C = 2\n"
        "[ s e c s ]\n"
        "A = 3\n"
        "[HSMS]\n"
        "H = 4\n"
        "[SECS]\n"
        "A = 5\n";
    struct Case {
        const char* name;
        const char* wanted;
        int flags;
        std::vector<Entry> expected;
    };
    const Case cases[] = {
        {"lower-case header, only the first occurrence", "secs", 0, {{"SECS", "A", "3"}}},
        {"DEFAULT before the wanted section",
         "SECS",
         -1,
         {{"DEFAULT", "D", "1"}, {"SECS", "A", "3"}}},
        {"DEFAULT and COMMON",
         "SECS",
         0x3,
         {{"DEFAULT", "D", "1"}, {"COMMON", "C", "2"}, {"SECS", "A", "3"}}},
        {"every section except DEFAULT and COMMON",
         nullptr,
         0,
         {{"SECS", "A", "3"}, {"HSMS", "H", "4"}, {"SECS", "A", "5"}}},
        {"absent section", "NONE", 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ReadAll(text, c.wanted, c.flags), c.expected);
    }
}

TEST(IniCursorTest, BadHeaderEndsTheSection) {
    // A header with no closing bracket ends the current section, and its lines are skipped until
    // the next valid header.
    const auto got = ReadAll("[S]\nA = 1\n[broken\nB = 2\n[T]\nC = 3\n", nullptr, 0);
    EXPECT_EQ(got, (std::vector<Entry>{{"S", "A", "1"}, {"T", "C", "3"}}));
}

// Flag 0x10 expands $(NAME) and ${NAME} from the environment, and an unset name becomes empty. A
// "$" that does not start a complete reference stays as written, and flag 0 expands nothing.
TEST(IniCursorTest, EnvironmentExpansion) {
    ::setenv("QX_INI_TEST_DIR", "/data", 1);
    ::unsetenv("QX_INI_TEST_UNSET");
    const std::string text =
        "[S]\n"
        "A = $(QX_INI_TEST_DIR)/x\n"
        "B = ${QX_INI_TEST_DIR}${QX_INI_TEST_UNSET}\n"
        "C = $(QX_INI_TEST_DIR\n"
        "D = cost$5\n";
    EXPECT_EQ(ReadAll(text, "S", 0x10), (std::vector<Entry>{{"S", "A", "/data/x"},
                                                            {"S", "B", "/data"},
                                                            {"S", "C", "$(QX_INI_TEST_DIR"},
                                                            {"S", "D", "cost$5"}}));
    EXPECT_EQ(ReadAll(text, "S", 0)[0].value, "$(QX_INI_TEST_DIR)/x");
}

TEST(IniCursorTest, OpenFailuresAndClosedCursor) {
    IniCursor cur;
    // A missing file gives -2 and leaves the cursor closed, so Next reports -9 while Close still
    // returns 0.
    EXPECT_EQ(QXWIniOpen(&cur, "/nonexistent/qx.ini", "S"), -2);
    EXPECT_FALSE(cur.IsOpen());
    std::string s, k, v;
    EXPECT_EQ(QXWIniNext(&cur, s, k, v), -9);
    // A null cursor is refused with -22.
    EXPECT_EQ(QXWIniOpen(nullptr, "x", "S"), -22);
    EXPECT_EQ(QXWIniClose(&cur), 0);

    IniFile file("[S]\nK=V\n");
    ASSERT_EQ(QXWIniOpen(&cur, file.path(), "s"), 0);
    // Open upper-cases the wanted name and sets flags to 0x1, the setting that also reads DEFAULT
    // before the section.
    EXPECT_EQ(cur.flags, 0x1);
    EXPECT_EQ(cur.wanted, "S");
    ASSERT_EQ(QXWIniNext(&cur, s, k, v), 0);
    EXPECT_EQ(s + "/" + k + "/" + v, "S/K/V");
}

}  // namespace
}  // namespace qx
