// The daily removal of old trace and queue files as the control loop runs it,
// with the engine's calendar clock replaced.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "tests/comm/engine/engine_fixture.h"
#include "util/base/clock.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// Local time today at hh:mm, plus `days`.
std::int64_t Today(int hh, int mm, int days = 0) {
    // mktime normalises an out-of-range tm_mday, so days = -10 on the 5th lands in the month
    // before; tm_isdst = -1 lets it work out daylight saving itself.
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_mday += days;
    t.tm_hour = hh;
    t.tm_min = mm;
    t.tm_sec = 0;
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

void MakeOld(const fs::path& p, int daysAgo) {
    test::WriteFile(p.string(), "x");
    const std::int64_t when = Today(12, 0, -daysAgo);
    // Both access and modification times are set to noon of that day.
    const struct timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

class HousekeepingTest : public ::testing::Test {
  protected:
    // The block is opened with no engine thread, so each test runs ContHousekeeping itself; the
    // wall clock hook reads wall_.
    void Open(const std::string& extra) {
        const std::string ini = dir_.path() + "/engine.ini";
        test::WriteFile(ini, test::EngineIni(dir_.path(), "SECSMODE=0x0\n" + extra));
        EngineHooks hooks;
        hooks.clock.wall = [this] { return wall_.load(); };
        ASSERT_EQ(ContOpen(a_, 2, ini.c_str(), "SECS", &q_.qr, &q_.qs, &q_.qc, nullptr, 0, &hooks),
                  0);
    }
    // The second test has already closed the block once; the result of this close is ignored.
    void TearDown() override { ContClose(a_); }

    // Counts removal lines in the process trace: the pass that removes two files adds one line, so
    // it is one line per run, not per file.
    int Removals() const {
        return test::CountContaining(test::FileLines(dir_.path() + "/th0001p.trc"),
                                     "Remove old file before");
    }

    test::ScratchDir dir_;
    test::AppQueues q_;
    acb a_{};
    // The wall clock starts at 00:30 today, before the first run is due.
    std::atomic<std::int64_t> wall_{Today(0, 30)};
};

TEST_F(HousekeepingTest, RemovesOnceADayAfterTheTimeOfDay) {
    const fs::path dir(dir_.path());
    MakeOld(dir / "th0002t.trc", 10);
    MakeOld(dir / "th0003t.trc", 3);
    MakeOld(dir / "qh0001r.qxq.000001", 10);
    Open("TRCDELDAY=7\nTRCDELTIME=10000\n");

    struct Pass {
        const char* name;
        std::int64_t wall;
        int removals;
    };
    // Traced: at 00:40 nothing runs; at 01:30 one run removes both 10-day-old files; at 23:00 the
    // same day no second run; at 01:30 the next day a second run logs a line though nothing old
    // remains.
    const Pass passes[] = {{"before 01:00", Today(0, 40), 0},
                           {"after 01:00", Today(1, 30), 1},
                           {"again that day", Today(23, 0), 1},
                           {"next day", Today(1, 30, 1), 2}};
    for (const Pass& p : passes) {
        SCOPED_TRACE(p.name);
        wall_ = p.wall;
        ContHousekeeping(a_);
        EXPECT_EQ(Removals(), p.removals);
    }
    EXPECT_FALSE(fs::exists(dir / "th0002t.trc"));
    EXPECT_FALSE(fs::exists(dir / "qh0001r.qxq.000001"));
    // Three days old is younger than TRCDELDAY=7, so it stays.
    EXPECT_TRUE(fs::exists(dir / "th0003t.trc"));
    EXPECT_TRUE(fs::exists(dir / "th0001t.trc"));  // the engine's own, written today
}

TEST_F(HousekeepingTest, AgeZeroKeepsEverythingAndNegativeAgeRunsAtOnce) {
    const fs::path dir(dir_.path());
    MakeOld(dir / "th0002t.trc", 10);
    Open("TRCDELDAY=0\nTRCDELTIME=10000\n");
    // With age zero, a run well after 01:00 removes nothing and logs nothing.
    wall_ = Today(2, 0);
    ContHousekeeping(a_);
    EXPECT_EQ(Removals(), 0);
    EXPECT_TRUE(fs::exists(dir / "th0002t.trc"));
    ContClose(a_);

    // Reset clears the closed block so Open can use it again.
    a_.Reset();
    wall_ = Today(0, 10);
    // With a negative age the removal runs at 00:10, before the time of day the first test waits
    // for.
    Open("TRCDELDAY=-7\nTRCDELTIME=10000\n");
    ContHousekeeping(a_);
    EXPECT_EQ(Removals(), 1);
    EXPECT_FALSE(fs::exists(dir / "th0002t.trc"));
}

}  // namespace
}  // namespace qx
