// Sleeping, clocks, dates and the last system error.
#pragma once

#include <cstdint>

// The last system error as a positive number (0 when there is none).
int QXWLastError() noexcept;

void QXWSleep(int ms) noexcept;
// Milliseconds since system start; 32 bits, wraps after about 49.7 days.
std::uint32_t QXWTicks() noexcept;
// Seconds since 1970.
std::int64_t QXWTimeNow() noexcept;
// Local date YYYYMMDD and time of day HHMMSS of a time (0 = now).
int QXWToday(std::int64_t time) noexcept;
int QXWTimeOfDay(std::int64_t time) noexcept;
// Milliseconds since the start of the day, so that result / 1000 equals the
// seconds since 1970 modulo 86400 after the local zone shift.
int QXWMsOfDay() noexcept;
// Local date, time of day and milliseconds read consistently; any out pointer may
// be null. Returns the seconds since 1970 x 1000 + milliseconds.
std::int64_t QXWStamp(int* date, int* time, int* ms) noexcept;
// date + offset, both YYYYMMDD-shaped (offset -100 = one month back, -1 = one day
// back). Two-digit years are widened. -1 for a month outside 1..12 or day outside 1..31.
int QXWDateAdd(int date, int offset) noexcept;

namespace qx {

// The negative result code for the last system error: -errno, or -1 when none.
int LastErrorResult() noexcept;

// Monotonic milliseconds (CLOCK_MONOTONIC), 64 bits; for deadlines and intervals.
std::int64_t MonotonicMs() noexcept;

}  // namespace qx
