/*
 * Checks the path helpers and the directory scan against fixed cases: splitting a path into base,
 * directory, extension and stem, joining and normalising, slash conversion, the wildcard rule, and
 * listing a real temporary directory. The split helpers return pointers to buffers they manage,
 * which the rotating-buffer test depends on. The scan test calls QXWDirOpen, then QXWDirNext
 * repeatedly, then QXWDirClose, and checks the codes each call gives when made out of that order.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "util/base/dir.h"
#include "util/base/path.h"

// Each row lists the expected parts. The table covers a drive prefix kept in the directory, an
// empty directory for a bare name, a doubled separator collapsed, and "." and ".." treated as
// having no extension.
TEST(Path, BaseDirExtStem) {
    struct Case {
        const char* path;
        const char* base;
        const char* dir;
        const char* ext;
        const char* stem;
    } cases[] = {
        {"a/b/c.trc", "c.trc", "a/b", "trc", "c"},
        {"a\\b\\c.tar.gz", "c.tar.gz", "a\\b", "gz", "c.tar"},
        {"/x.ini", "x.ini", "/", "ini", "x"},
        {"C:x.ini", "x.ini", "C:", "ini", "x"},
        {"C:\\x.ini", "x.ini", "C:\\", "ini", "x"},
        {"name", "name", "", "", "name"},
        {"dir/..", "..", "dir", "", ".."},
        {"dir/.", ".", "dir", "", "."},
        {"a//b", "b", "a", "", "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(QXWPathBase(c.path), c.base);
        EXPECT_STREQ(QXWPathDir(c.path), c.dir);
        EXPECT_STREQ(QXWPathExt(c.path), c.ext);
        EXPECT_STREQ(QXWPathStem(c.path), c.stem);
    }
}

// The first result must still read "one" after 62 further calls, so the rotation must not reach
// its buffer again within that many calls.
TEST(Path, RotatingBuffersStayValidForLaterCalls) {
    const char* first = QXWPathDir("one/x");
    for (int i = 0; i < 62; ++i) QXWPathStem("two/y.z");
    EXPECT_STREQ(first, "one");
}

TEST(Path, Join) {
    char out[32];
    // The return is the joined length, 9 for "dir/f.trc". No separator is added when either side
    // already has one, and an empty directory adds none.
    EXPECT_EQ(QXWPathJoin(out, sizeof out, "dir", "f.trc"), 9);
    EXPECT_STREQ(out, "dir/f.trc");
    QXWPathJoin(out, sizeof out, "dir\\", "f");
    EXPECT_STREQ(out, "dir\\f");
    QXWPathJoin(out, sizeof out, "dir", "/f");
    EXPECT_STREQ(out, "dir/f");
    QXWPathJoin(out, sizeof out, "", "f");
    EXPECT_STREQ(out, "f");
    // A 4-byte buffer cannot hold "dir/f" plus its terminator, so the call returns -7 instead of a
    // length.
    EXPECT_EQ(QXWPathJoin(out, 4, "dir", "f"), -7);
    // The C++ overload joins any number of parts with forward slashes and returns a string.
    EXPECT_EQ(qx::PathJoin("a", {"b", "c.txt"}), "a/b/c.txt");
}

// ".." removes the previous part but never climbs above a root or a drive. A leading ".." on a
// relative path is kept, a path that empties out becomes ".", and a trailing slash survives.
TEST(Path, Normalize) {
    struct Case {
        const char* in;
        const char* want;
    } cases[] = {
        {"a/b/../c", "a/c"},     {"a/./b/./c", "a/b/c"},
        {"a//b///c", "a/b/c"},   {"/../a", "/a"},
        {"C:/./../a", "C:/a"},   {"a/b/..", "a"},
        {"a/b/.", "a/b"},        {"../a/../b", "../b"},
        {"a\\b\\..\\c", "a\\c"}, {"/a/b/c/../../d", "/a/d"},
        {"a/..", "."},           {"dir/", "dir/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        char buf[64];
        // The helper writes into its argument, so each case is first copied into a writable
        // buffer.
        std::snprintf(buf, sizeof buf, "%s", c.in);
        EXPECT_STREQ(QXWPathNormalize(buf), c.want);
    }
}

TEST(Path, Slashes) {
    char a[] = "a\\b/c";
    // Both conversions edit the array in place and return it, so the second call works on the
    // output of the first.
    EXPECT_STREQ(QXWPathSlashes(a), "a/b/c");
    EXPECT_STREQ(QXWPathBackslashes(a), "a\\b\\c");
}

// A "?" takes exactly one character, and a Shift-JIS pair counts as one; a "?" past the end of the
// name takes nothing. A "*" takes any run, and a backslash makes the next pattern character
// literal.
TEST(Pattern, WildcardRule) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    } cases[] = {
        {"t??????.trc", "th0001t.trc", true},
        {"t??????.trc", "th0001.trc", false},
        {"t??????.trc", "th0001t.trcx", false},
        {"q??????.qxq.??????", "qh0001r.qxq.240115", true},
        {"q??????.qxq.??????", "qh0001r.qxq", false},
        {"t??????.????*.trc", "th0001t.00012.trc", true},
        {"t??????.????*.trc", "th0001t.001.trc", false},
        {"*.trc", "x.trc", true},
        {"*.trc", "x.ini", false},
        {"*", "anything", true},
        {"a*", "abc", true},
        {"a*c", "abxc", true},
        {"a\\*", "a*", true},
        {"a\\*", "ab", false},
        {"?", "\x88\x9F", true},  // one Shift-JIS character
        {"?",
         "\x88\x9F"
         "a",
         false},
        {"a??", "ab", true},  // a "?" past the end of the name takes nothing
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
        EXPECT_EQ(QXWPatternMatch(c.pattern, c.name), c.match);
    }
}

TEST(Dir, ScanListsMatchingNamesOnly) {
    char tmpl[] = "/tmp/qxdirXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    for (const char* f : {"th0001t.trc", "th0002t.trc", "th001t.trc", "other.ini"}) {
        std::FILE* fp = std::fopen((dir + "/" + f).c_str(), "w");
        ASSERT_NE(fp, nullptr);
        std::fclose(fp);
    }
    QXWDir scan{};
    char name[64];
    // Next on a zeroed scan that was never opened returns -9, and so does a second Close, so the
    // zeroed state counts as not open.
    EXPECT_EQ(QXWDirNext(&scan, name, sizeof name), -9);
    ASSERT_EQ(QXWDirOpen(&scan, dir.c_str(), "t??????.trc"), 0);
    std::vector<std::string> seen;
    int rc;
    while ((rc = QXWDirNext(&scan, name, sizeof name)) == 0) seen.emplace_back(name);
    // The loop ends on 1, which Next returns once no matching name is left.
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(QXWDirClose(&scan), 0);
    EXPECT_EQ(QXWDirClose(&scan), -9);
    // Directory order is unspecified, so the names are sorted before the comparison.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"th0001t.trc", "th0002t.trc"}));
    EXPECT_EQ(QXWDirOpen(&scan, (dir + "/missing").c_str(), "*"), -1);
    {
        // The wrapper class returns the same codes as the C calls, and leaving the scope releases
        // the scan.
        qx::DirScan owned;  // closes itself
        ASSERT_EQ(owned.Open(dir.c_str(), "*.ini"), 0);
        EXPECT_EQ(owned.Next(name, sizeof name), 0);
        EXPECT_STREQ(name, "other.ini");
        // Only one name matches "*.ini", so the next call ends the scan with 1 even though the
        // buffer is small.
        EXPECT_EQ(owned.Next(name, 4), 1);
    }
    for (const char* f : {"th0001t.trc", "th0002t.trc", "th001t.trc", "other.ini"}) {
        std::remove((dir + "/" + f).c_str());
    }
    rmdir(dir.c_str());
}
