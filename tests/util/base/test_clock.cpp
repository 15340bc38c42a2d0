/*
 * Tests the date and time helpers: date arithmetic on integers of the form YYYYMMDD, today's date
 * and time of day for a known instant, milliseconds of day, millisecond stamps, tick and monotonic
 * counters, and the errno forms.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <ctime>

#include "util/base/clock.h"

// Offsets read like dates: -100 is a month back, 10000 a year, -20 twenty days. December 31 minus
// a month is November 31, which rolls to December 1. Two-digit years below 70 are taken as 2000s,
// and from 70 as 1900s, so 991231 is the last day of 1999.
TEST(DateAdd, OffsetsAndRollOver) {
    struct Case {
        const char* name;
        int date;
        int offset;
        int want;
    } cases[] = {
        {"month back from December 31st rolls over November 31st", 20231231, -100, 20231201},
        {"day back from March 1st of a leap year", 20240301, -1, 20240229},
        {"twenty days back across the year", 20240115, -20, 20231226},
        {"day back in a common year", 20230301, -1, 20230228},
        {"one year forward", 20240229, 10000, 20250301},
        {"months carry into the year", 20231115, 300, 20240215},
        {"two-digit year below 70", 240115, 1, 20240116},
        {"two-digit year from 70", 991231, 1, 20000101},
        {"zero offset", 20240610, 0, 20240610},
        {"month 13 is invalid", 20241301, 1, -1},
        {"day 0 is invalid", 20240100, 1, -1},
        {"day 32 is invalid", 20240132, 1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(QXWDateAdd(c.date, c.offset), c.want);
    }
}

TEST(Clock, TodayAndTimeOfDayOfAKnownTime) {
    const std::int64_t t = 1700000000;  // a fixed instant, read in the local zone
    const time_t tt = static_cast<time_t>(t);
    tm local{};
    localtime_r(&tt, &local);
    EXPECT_EQ(QXWToday(t),
              (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday);
    // Time of day packs hours, minutes and seconds into HHMMSS, taken from the local zone like the
    // date.
    EXPECT_EQ(QXWTimeOfDay(t), local.tm_hour * 10000 + local.tm_min * 100 + local.tm_sec);
}

TEST(Clock, MsOfDayFollowsSecondsSince1970) {
    for (int i = 0; i < 3; ++i) {
        const std::int64_t before = QXWTimeNow();
        const int ms = QXWMsOfDay();
        const std::int64_t after = QXWTimeNow();
        if (before != after) continue;  // crossed a second boundary; read again
        EXPECT_GE(ms, 0);
        EXPECT_LT(ms, 86400000);
        // The whole seconds of the milliseconds of day equal the seconds since midnight in the
        // 1970 count, which is UTC.
        EXPECT_EQ(ms / 1000, before % 86400);
        return;
    }
}

TEST(Clock, StampAgreesWithDateAndTime) {
    int date = 0;
    int time = 0;
    int ms = -1;
    const std::int64_t stamp = QXWStamp(&date, &time, &ms);
    EXPECT_GE(ms, 0);
    EXPECT_LT(ms, 1000);
    // The stamp counts milliseconds: its last three digits are ms, and stamp / 1000 is the second
    // that date and time describe.
    EXPECT_EQ(stamp % 1000, ms);
    EXPECT_EQ(QXWToday(stamp / 1000), date);
    EXPECT_EQ(QXWTimeOfDay(stamp / 1000), time);
    EXPECT_EQ(QXWStamp(nullptr, nullptr, nullptr) / 1000 >= stamp / 1000, true);
}

TEST(Clock, TicksAndMonotonicAdvanceWithSleep) {
    const std::uint32_t t0 = QXWTicks();
    const std::int64_t m0 = qx::MonotonicMs();
    QXWSleep(20);
    // The unsigned difference survives the tick counter wrapping; 19 instead of 20 allows for a
    // millisecond of rounding.
    EXPECT_GE(static_cast<std::uint32_t>(QXWTicks() - t0), 19u);
    EXPECT_GE(qx::MonotonicMs() - m0, 19);
}

TEST(Clock, LastErrorAndItsResultForm) {
    errno = ENOENT;
    EXPECT_EQ(QXWLastError(), ENOENT);
    // The result form is errno negated, and -1 when errno is 0.
    EXPECT_EQ(qx::LastErrorResult(), -ENOENT);
    errno = 0;
    EXPECT_EQ(qx::LastErrorResult(), -1);
}
