// File names, header lines, generations, date rotation and absorbed failures.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/util/trace/trace_test_support.h"
#include "util/base/named_mutex.h"
#include "util/trace/trace.h"

namespace qx::test {
namespace {

using Names = std::vector<std::string>;

// The clock is fixed at 2023-06-15 12:00 UTC, so every date part in a file name reads 230615 until
// a test moves g_fake_ms.
class TraceFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_fake_ms = UtcSeconds(2023, 6, 15, 12, 0, 0) * 1000;
        TraceSetClock(&ctx_, FakeClock);
    }
    void TearDown() override { QXWTraceClose(&ctx_); }

    // Sets the defaults again before each open, with attr 0 and level 5, so every open in a test
    // starts from the out word it passes here.
    int Open(int out, const char* name, long size, int mode = 0x9000, const char* title = "T") {
        EXPECT_EQ(QXWTraceSetDefaults(dir_.path().c_str(), out, 0, 5, 0), 0);
        return QXWTraceOpen(&ctx_, mode, name, title, size);
    }
    // Flag 0x80 writes the text literally, with no format expansion. Level 1 always passes the
    // level-5 filter.
    int Write(const char* text) {
        return QXWTraceWrite(__FILE__, __LINE__, nullptr, &ctx_, 0x80, 1, "CT", text);
    }

    ScratchDir dir_;
    TraceContext ctx_;
};

TEST_F(TraceFileTest, NewFileStartsWithHeaderLineUnlessSuppressed) {
    ASSERT_EQ(Open(0x0002, "h.trc", 0, 0x9000, "A title that is longer than thirty-seven"), 0);
    ASSERT_EQ(Write("first"), 0);
    EXPECT_EQ(ReadFile(dir_ / "h.trc"),
              "          64,   268435456,A title that is longer than thirty-se\n:first\n");
    QXWTraceClose(&ctx_);

    // Reopening a file that already has content appends to it without a second header line. That
    // leaves three lines: header, first and second.
    ASSERT_EQ(Open(0x0002, "h.trc", 0, 0x9000), 0);  // not empty: no second header line
    ASSERT_EQ(QXWTraceSet(&ctx_, -1, 0x8000, -1, 0), 0);
    ASSERT_EQ(Write("second"), 0);
    EXPECT_EQ(SplitLines(ReadFile(dir_ / "h.trc")).size(), 3u);

    // Mode 0xD000, like the 0x4000 and 0x5000 modes of the other tests, writes no header line, so
    // a freshly opened file stays empty.
    ASSERT_EQ(Open(0x0002, "quiet.trc", 1000, 0xD000), 0);
    EXPECT_EQ(ReadFile(dir_ / "quiet.trc"), "");
}

TEST_F(TraceFileTest, NamesCarryDateAndGenerationParts) {
    struct Case {
        int out;
        const char* given;
        const char* expected;
    };
    // Out bit 0x40 adds a four-digit generation and 0x20 puts the date before the name. 0x30 puts
    // the date before the extension, and 0x10 alone puts the file in a date directory. The
    // extension keeps its case. ".xyz" is not split off, so the generation goes after it, just as
    // for "noext".
    const Case cases[] = {
        {0x0002, "th0001t.trc", "th0001t.trc"},
        {0x0042, "th0001t.trc", "th0001t.0000.trc"},
        {0x0022, "th0001t.trc", "230615.th0001t.trc"},
        {0x0032, "th0001t.log", "th0001t.230615.log"},
        {0x0062, "th0001t.trc", "230615.th0001t.0000.trc"},
        {0x0072, "th0001t.TXT", "th0001t.230615.0000.TXT"},
        {0x0012, "th0001t.dat", "230615/th0001t.dat"},
        {0x0042, "trace.xyz", "trace.xyz.0000"},
        {0x0032, "noext", "noext.230615"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ASSERT_EQ(Open(c.out, c.given, 0), 0);
        EXPECT_EQ(TraceCurrentPath(&ctx_), dir_ / c.expected);
        EXPECT_TRUE(Exists(dir_ / c.expected));
        QXWTraceClose(&ctx_);
    }
}

TEST_F(TraceFileTest, OpenModeBitsReplaceDateAndGenerationBits) {
    // The low bits of the mode, here 0x0060, replace the date and generation bits of the out word
    // 0x0002, giving 0x0062. The name then carries both the date and the generation.
    ASSERT_EQ(Open(0x0002, "m.trc", 0, 0x9000 | 0x0060), 0);
    EXPECT_EQ(ctx_.out(), 0x0062);
    EXPECT_EQ(TraceCurrentPath(&ctx_), dir_ / "230615.m.0000.trc");
}

TEST_F(TraceFileTest, SizeRotationKeepsTwoGenerations) {
    ASSERT_EQ(Open(0x0242, "gen.trc", 1000), 0);
    // With a 1000-byte limit and a 64-byte header, ten 100-byte records fill a file. The loop
    // stops once generation 3 exists.
    const std::string text(98, 'r');  // 100 bytes per record with the ":" mark and line feed
    for (int i = 0; i < 40 && !Exists(dir_ / "gen.0003.trc"); ++i)
        ASSERT_EQ(Write(text.c_str()), 0);
    EXPECT_FALSE(Exists(dir_ / "gen.0000.trc"));
    EXPECT_FALSE(Exists(dir_ / "gen.0001.trc"));
    // Only the newest two generations stay; 0000 and 0001 were removed when later generations
    // opened.
    EXPECT_EQ(ListDir(dir_.path()), (Names{"gen.0002.trc", "gen.0003.trc"}));

    const std::vector<std::string> lines = SplitLines(ReadFile(dir_ / "gen.0002.trc"));
    ASSERT_GE(lines.size(), 2u);
    // Each new generation starts with its own header line, and here the second field carries the
    // 1000-byte limit.
    EXPECT_EQ(lines[0].substr(0, 26), "          64,        1000,");
    // A file grows past the limit by at most one record before the next one starts.
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "gen.0002.trc").c_str(), &st), 0);
    EXPECT_GT(st.st_size, 1000);
    EXPECT_LE(st.st_size, 1100);
}

// A name the next generation cannot be opened under (a directory or a symlink
// planted there) is skipped; when no name opens, the file takes one error record
// and nothing more. Either way no file grows past the limit by more than a
// record or two, and the header block starts each file once.
TEST_F(TraceFileTest, BlockedGenerationNameIsSkippedOrStopsTheFile) {
    struct Case {
        const char* name;
        int blocked;  // generations 1 .. blocked are blocked
        bool symlink;
    };
    const Case cases[] = {
        {"a directory at the next name", 1, false},
        {"a symlink at the next name", 1, true},
        {"every name tried is blocked", 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        ASSERT_EQ(QXWTraceSetDefaults(dir.path().c_str(), 0x0242, 0, 5, 0), 0);
        TraceContext ctx;
        ASSERT_EQ(QXWTraceOpen(&ctx, 0x9000, "blk.trc", "T", 1000), 0);
        const char* header[] = {"HEADER-LINE", nullptr};
        ASSERT_EQ(QXWTraceSetHeaderLines(&ctx, header), 0);
        // Generations 1 to c.blocked are made unopenable in advance. The symlink points at a path
        // that does not exist, so Exists(elsewhere) later shows the link was never followed.
        for (int g = 1; g <= c.blocked; ++g) {
            const std::string name = dir / ("blk.000" + std::to_string(g) + ".trc");
            if (c.symlink) {
                ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), name.c_str()), 0);
            } else {
                ASSERT_EQ(::mkdir(name.c_str(), 0755), 0);
            }
        }
        // Each record is 91 characters plus mark and line feed, so 60 records, about 5.5 KB, force
        // several rotations at the 1000-byte limit.
        for (int i = 0; i < 60; ++i) {
            char text[100];
            std::snprintf(text, sizeof text, "record %03d %s", i, std::string(80, 'r').c_str());
            (void)QXWTraceWrite(__FILE__, __LINE__, nullptr, &ctx, 0x80, 1, "CT", text);
        }
        QXWTraceClose(&ctx);

        int errors = 0;
        std::string all;
        for (const std::string& name : ListDir(dir.path())) {
            struct stat st {};
            const std::string path = dir / name;
            // lstat keeps the planted directories and symlinks out of the checks; only regular
            // files are measured and read.
            if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            SCOPED_TRACE(name);
            // 1400 allows the 1000-byte limit plus the header lines and a record or two written
            // before the switch.
            EXPECT_LE(st.st_size, 1400);
            const std::string text = ReadFile(path);
            all += text;
            int headers = 0;
            for (const std::string& line : SplitLines(text)) {
                headers += line == ":HEADER-LINE" ? 1 : 0;
                errors += line.find("rotation failed") != std::string::npos ? 1 : 0;
            }
            EXPECT_LE(headers, 1);
        }
        EXPECT_FALSE(Exists(dir / "elsewhere"));
        // One blocked name is stepped over and writing goes on to the end. When every name tried
        // is blocked, exactly one "rotation failed" record is written and later records are lost.
        if (c.blocked == 1) {
            EXPECT_EQ(errors, 0);
            EXPECT_NE(all.find("record 059"), std::string::npos);  // writing went on
        } else {
            EXPECT_EQ(errors, 1);
            EXPECT_EQ(all.find("record 059"), std::string::npos);  // the file was stopped
        }
    }
}

TEST_F(TraceFileTest, GenerationSequenceDeletesOldestOnOpeningThird) {
    ASSERT_EQ(Open(0x0242, "seq.trc", 1000), 0);
    // 199 characters give 201-byte records. After the 64-byte header, five records reach 1069
    // bytes, past 1000, so every sixth write starts a new generation.
    const std::string text(199, 's');
    std::vector<Names> seen;
    for (int i = 0; i < 16 && !Exists(dir_ / "seq.0002.trc"); ++i) {
        ASSERT_EQ(Write(text.c_str()), 0);
        // Only changes of the directory listing are kept, so seen holds one entry per rotation.
        if (seen.empty() || seen.back() != ListDir(dir_.path()))
            seen.push_back(ListDir(dir_.path()));
    }
    // Opening generation 2 removes generation 0, the one two below it, so at most two files exist
    // at once.
    EXPECT_EQ(seen, (std::vector<Names>{{"seq.0000.trc"},
                                        {"seq.0000.trc", "seq.0001.trc"},
                                        {"seq.0001.trc", "seq.0002.trc"}}));
}

TEST_F(TraceFileTest, OpenContinuesHighestExistingGeneration) {
    for (int g = 0; g <= 4; ++g) {
        std::ofstream(dir_ / ("cont.000" + std::to_string(g) + ".trc")) << "old " << g << "\n";
    }
    std::ofstream(dir_ / "cont.backup.trc") << "not a generation\n";
    // Of the names present, the highest generation, 0004, is opened. cont.backup.trc is not read
    // as a generation.
    ASSERT_EQ(Open(0x0242, "cont.trc", 100000), 0);
    EXPECT_EQ(TraceCurrentPath(&ctx_), dir_ / "cont.0004.trc");
    ASSERT_EQ(Write("appended"), 0);
    // The existing file is not empty, so no header line is added before the appended record.
    EXPECT_EQ(ReadFile(dir_ / "cont.0004.trc"), "old 4\n:appended\n");
    // Opening 0004 removes only 0002, two below it, as in the sequence test. 0000 and 0001 are
    // left in place.
    EXPECT_EQ(ListDir(dir_.path()), (Names{"cont.0000.trc", "cont.0001.trc", "cont.0003.trc",
                                           "cont.0004.trc", "cont.backup.trc"}));
}

TEST_F(TraceFileTest, DateDirectoryRotatesAtMidnightAndRepeatsHeaderLines) {
    // 100 ms before the new year, so the second write lands in another date directory.
    g_fake_ms = UtcSeconds(2023, 12, 31, 23, 59, 59) * 1000 + 900;
    ASSERT_EQ(Open(0x0012, "th0001t.trc", 0), 0);
    const std::vector<std::string> header = {"banner line", "", "PORT = 5000"};
    // Header lines set after the open are not written into the current file. They start each later
    // file, and the empty one is skipped.
    ASSERT_EQ(QXWTraceSetHeaderLines(&ctx_, header), 0);
    ASSERT_EQ(Write("before midnight"), 0);

    g_fake_ms = UtcSeconds(2024, 1, 1, 0, 0, 0) * 1000 + 100;
    ASSERT_EQ(Write("after midnight"), 0);
    EXPECT_EQ(ReadFile(dir_ / "231231/th0001t.trc"),
              "          64,   268435456,T                                    \n"
              ":before midnight\n");
    EXPECT_EQ(ReadFile(dir_ / "240101/th0001t.trc"),
              "          64,   268435456,T                                    \n"
              ":banner line\n:PORT = 5000\n:after midnight\n");
}

TEST_F(TraceFileTest, SizeRotationRepeatsHeaderLinesWithIdCategory) {
    // The 120-byte record alone passes the 100-byte limit, so the next write starts 0001. Mode
    // 0xD000 leaves that file without a title line but with the header lines.
    ASSERT_EQ(Open(0x0042, "id.trc", 100, 0xD000), 0);
    ASSERT_EQ(QXWTraceSet(&ctx_, -1, 0x0100, -1, 0), 0);
    // The list stops at the first nullptr, so "never" is not written. With attr 0x0100 the banner
    // carries the category ID, not CT.
    const char* header[] = {"banner", nullptr, "never"};
    ASSERT_EQ(QXWTraceSetHeaderLines(&ctx_, header), 0);
    const std::string text(120, 'z');
    ASSERT_EQ(Write(text.c_str()), 0);
    ASSERT_EQ(Write("next"), 0);
    EXPECT_EQ(ReadFile(dir_ / "id.0001.trc"), ":ID:banner\n:CT:next\n");
}

TEST_F(TraceFileTest, FailuresAreAbsorbedAndReported) {
    std::ofstream(dir_ / "plain") << "a file, not a directory\n";
    // A path through a plain file fails with -ENOTDIR and leaves the context closed. Later writes
    // then return -9.
    EXPECT_EQ(Open(0x0002, (dir_ / "plain/dir/x.trc").c_str(), 0), -ENOTDIR);
    EXPECT_FALSE(ctx_.IsOpen());
    EXPECT_EQ(Write("lost"), -9);
    EXPECT_EQ(QXWTraceOpen(&ctx_, 0, nullptr, nullptr, 0), -22);
    EXPECT_EQ(QXWTraceOpen(nullptr, 0, "x.trc", nullptr, 0), -22);

    // The trace directory is replaced by a file while the trace runs: writes
    // report the failed reopen, never crash, and recover once it is gone.
    const std::string sub = dir_ / "sub";
    ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
    ASSERT_EQ(QXWTraceSetDefaults(sub.c_str(), 0x0012, 0, 5, 0), 0);
    ASSERT_EQ(QXWTraceOpen(&ctx_, 0x9000, "d.trc", nullptr, 0), 0);
    std::filesystem::remove_all(sub);
    std::ofstream(sub) << "in the way\n";
    // Moving the clock a day ahead makes the next write open sub/230616, which cannot be made
    // while a file named sub is in the way.
    g_fake_ms = g_fake_ms.load() + 86400 * 1000LL;
    EXPECT_EQ(Write("no directory"), -ENOTDIR);
    // The failed reopen leaves the context open, so the next write tries again and succeeds once
    // the file is gone.
    EXPECT_TRUE(ctx_.IsOpen());
    ASSERT_EQ(::unlink(sub.c_str()), 0);
    EXPECT_EQ(Write("back"), 0);
    EXPECT_NE(ReadFile(sub + "/230616/d.trc").find(":back\n"), std::string::npos);
}

TEST_F(TraceFileTest, MissingTraceDirectoryIsCreatedWithinItsPathOnly) {
    // With umask 0, the modes seen are exactly those the code asks for: 0750 for directories here
    // and 0640 for files in the symlink test.
    const mode_t old = ::umask(0);
    const int rc = Open(0x0002, (dir_ / "made/deeper/t.trc").c_str(), 0);
    ::umask(old);
    ASSERT_EQ(rc, 0);
    ASSERT_EQ(Write("kept"), 0);
    EXPECT_NE(ReadFile(dir_ / "made/deeper/t.trc").find(":kept\n"), std::string::npos);
    for (const char* d : {"made", "made/deeper"}) {
        SCOPED_TRACE(d);
        struct stat st {};
        ASSERT_EQ(::stat((dir_ / d).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0750u);  // owner and group only
    }
    QXWTraceClose(&ctx_);

    // The default directory is created the same way, and again when it is
    // removed while the trace runs (the next file is opened after midnight).
    const std::string later = dir_ / "later";
    // Out 0x0022 puts the date in the file name, so the write after the day change opens a new
    // file and must make the removed directory again.
    ASSERT_EQ(QXWTraceSetDefaults(later.c_str(), 0x0022, 0, 5, 0), 0);
    ASSERT_EQ(QXWTraceOpen(&ctx_, 0x9000, "r.trc", nullptr, 0), 0);
    std::filesystem::remove_all(later);
    g_fake_ms = g_fake_ms.load() + 86400 * 1000LL;
    ASSERT_EQ(Write("recreated"), 0);
    EXPECT_NE(ReadFile(later + "/230616.r.trc").find(":recreated\n"), std::string::npos);
    QXWTraceClose(&ctx_);

    // A path that steps back with ".." after a named element is not created:
    // nothing appears beside it.
    EXPECT_EQ(Open(0x0002, (dir_ / "up/../side/x.trc").c_str(), 0), -ENOENT);
    EXPECT_FALSE(ctx_.IsOpen());
    EXPECT_FALSE(Exists(dir_ / "up"));
    EXPECT_FALSE(Exists(dir_ / "side"));

    // Leading ".." elements of a relative path only climb to existing parents.
    const std::string relative =
        std::filesystem::relative(dir_ / "lead", std::filesystem::current_path()).string();
    ASSERT_EQ(Open(0x0002, (relative + "/x.trc").c_str(), 0), 0);
    EXPECT_TRUE(Exists(dir_ / "lead/x.trc"));
}

TEST_F(TraceFileTest, RefusesSymlinkAndCreatesFilesOthersCannotRead) {
    const std::string target = dir_ / "victim";
    std::ofstream(target) << "keep\n";
    ASSERT_EQ(::symlink(target.c_str(), (dir_ / "link.trc").c_str()), 0);
    // An existing symlink at the trace name is refused with -ELOOP, and the file it points at is
    // left unchanged.
    EXPECT_EQ(Open(0x0002, "link.trc", 0), -ELOOP);
    EXPECT_EQ(ReadFile(target), "keep\n");

    const mode_t old = ::umask(0);
    const int rc = Open(0x0002, "perm.trc", 0);
    ::umask(old);
    ASSERT_EQ(rc, 0);
    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "perm.trc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);  // others read nothing
}

TEST_F(TraceFileTest, NamedLockModeWritesAcrossRotation) {
    // Each 150-byte record passes the 100-byte limit, so each of the three writes ends in a new
    // generation. Without the 0x0200 bit no old generation is removed.
    ASSERT_EQ(Open(0x0042, "named.trc", 100, 0x8000), 0);
    const std::string text(150, 'n');
    for (int i = 0; i < 3; ++i) ASSERT_EQ(Write(text.c_str()), 0);
    const Names files = ListDir(dir_.path());
    EXPECT_EQ(files, (Names{"named.0000.trc", "named.0001.trc", "named.0002.trc"}));
    QXWTraceClose(&ctx_);
    // QXWMutexRemove is called with each file's path, since mode 0x8000 uses a named lock.
    for (const std::string& name : files) QXWMutexRemove((dir_ / name).c_str());
}

}  // namespace
}  // namespace qx::test
