/*
 * Tests the removal of old files by name pattern and age. RemoveOldFiles works in one directory
 * and RemoveOldDayFiles in day-named subdirectories, each passing every removed name to a sink.
 * TraceFilePattern and TraceModeUsesDayDirs give the name pattern and layout for each trace naming
 * mode. Files get modification times at local noon a given number of days back, and the age limit
 * is a day number built from QXWToday and QXWDateAdd.
 */
#include "comm/engine/old_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <set>

#include "tests/comm/engine/engine_fixture.h"
#include "util/base/clock.h"
#include "util/base/dir.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// Seconds of local noon on the day `daysAgo` before today.
std::int64_t DaysAgo(int daysAgo) {
    // Same arithmetic as in the housekeeping test: mktime normalises tm_mday going back into
    // earlier months.
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_mday -= daysAgo;
    t.tm_hour = 12;
    t.tm_min = 0;
    t.tm_sec = 0;
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

void MakeFile(const fs::path& p, int daysAgo) {
    test::WriteFile(p.string(), "x");
    const struct timespec times[2] = {{DaysAgo(daysAgo), 0}, {DaysAgo(daysAgo), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Names are gathered into a set, so the order of removal does not matter in the checks.
std::set<std::string> Collect(const std::function<void(const RemovedFileSink&)>& run) {
    std::set<std::string> names;
    run([&](const std::string& n) { names.insert(n); });
    return names;
}

TEST(OldFilesTest, RemovesOnlyOldMatchingRegularFilesAndNeverFollowsLinks) {
    ScratchDir scratch;
    const fs::path dir = fs::path(scratch.path()) / "trc";
    const fs::path outside = fs::path(scratch.path()) / "outside";
    fs::create_directories(dir);
    fs::create_directories(outside);
    MakeFile(dir / "th0001t.trc", 10);
    MakeFile(dir / "th0002t.trc", 1);
    MakeFile(dir / "notes.txt", 10);
    MakeFile(outside / "th0009t.trc", 10);
    // A link named like an old trace file points at an old file outside; both must stay.
    fs::create_symlink(outside / "th0009t.trc", dir / "th0003t.trc");
    fs::create_directory(dir / "th0004t.trc");  // a directory named like a trace file

    // Seven days before today: the 10-day-old files are past the limit, the 1-day-old one is not.
    const int limit = QXWDateAdd(QXWToday(0), -7);
    const auto removed = Collect([&](const RemovedFileSink& sink) {
        // Only th0001t.trc is a regular file that matches the pattern and is old, so the count is
        // 1.
        EXPECT_EQ(RemoveOldFiles(dir.string(), TraceFilePattern(0), limit, sink), 1);
    });
    EXPECT_EQ(removed, std::set<std::string>{"th0001t.trc"});
    EXPECT_TRUE(fs::exists(dir / "th0002t.trc"));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    EXPECT_TRUE(fs::is_symlink(dir / "th0003t.trc"));
    EXPECT_TRUE(fs::exists(outside / "th0009t.trc"));
    EXPECT_TRUE(fs::is_directory(dir / "th0004t.trc"));
    // A missing directory gives 0, even with a null sink.
    EXPECT_EQ(RemoveOldFiles((dir / "missing").string(), "*", limit, nullptr), 0);
}

TEST(OldFilesTest, DayDirectoriesAreEmptiedAndRemovedButNewerFilesStay) {
    ScratchDir scratch;
    const fs::path dir = fs::path(scratch.path()) / "trc";
    const fs::path outside = fs::path(scratch.path()) / "outside";
    fs::create_directories(dir / "240101");
    fs::create_directories(dir / "240102");
    fs::create_directories(outside);
    MakeFile(dir / "240101" / "th0001t.trc", 20);
    MakeFile(dir / "240102" / "th0001t.trc", 20);
    MakeFile(dir / "240102" / "th0001p.trc", 2);
    MakeFile(outside / "th0001t.trc", 20);
    // A directory link named like a day directory leads outside; its old file must survive.
    fs::create_directory_symlink(outside, dir / "240103");

    const int limit = QXWDateAdd(QXWToday(0), -7);
    const auto removed = Collect([&](const RemovedFileSink& sink) {
        // Names passed to the sink carry the day directory as a prefix.
        RemoveOldDayFiles(dir.string(), kDayDirPattern, TraceFilePattern(1), limit, sink);
    });
    EXPECT_EQ(removed, (std::set<std::string>{"240101/th0001t.trc", "240102/th0001t.trc"}));
    // 240101 held only an old file, so once emptied it is removed; 240102 keeps its newer file and
    // stays.
    EXPECT_FALSE(fs::exists(dir / "240101"));
    EXPECT_TRUE(fs::exists(dir / "240102" / "th0001p.trc"));
    EXPECT_TRUE(fs::exists(outside / "th0001t.trc"));
}

TEST(OldFilesTest, PatternPerNamingMode) {
    struct Case {
        int mode;
        const char* name;
        bool dayDirs;
    };
    // Only modes 1 and 5 use day directories; the other modes put the extra parts into the file
    // name.
    const Case cases[] = {{0, "th0001t.trc", false},
                          {1, "th0001t.trc", true},
                          {2, "240101.th0001t.trc", false},
                          {3, "th0001t.240101.trc", false},
                          {4, "th0001t.0003.trc", false},
                          {5, "th0001t.0003.trc", true},
                          {6, "240101.th0001t.0003.trc", false},
                          {7, "th0001t.240101.0003.trc", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_TRUE(QXWPatternMatch(TraceFilePattern(c.mode), c.name));
        EXPECT_EQ(TraceModeUsesDayDirs(c.mode), c.dayDirs);
    }
    // Queue files match a pattern of their own, separate from the trace modes.
    EXPECT_TRUE(QXWPatternMatch(kQueueFilePattern, "qh0001r.qxq.000001"));
}

}  // namespace
}  // namespace qx
