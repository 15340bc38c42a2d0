/*
 * Wraps the POSIX clocks and local-time conversion into integer results: epoch seconds, 32-bit and
 * 64-bit monotonic milliseconds, YYYYMMDD and HHMMSS encodings, a local stamp and calendar
 * arithmetic on YYYYMMDD dates. Private helpers read a clock (Now), break a time into local fields
 * (LocalTime), and turn a civil date into a day count since 1970 (DaysFromCivil), whose inverse is
 * written out inside QXWDateAdd. ZoneOffset is computed on first use and cached for the process,
 * so a later change of zone or daylight-saving state does not reach QXWMsOfDay.
 */
#include "util/base/clock.h"

#include <cerrno>
#include <ctime>

namespace {

timespec Now(clockid_t id) noexcept {
    timespec ts{};
    // The result is ignored; if the call fails the zero-initialised value is returned.
    clock_gettime(id, &ts);
    return ts;
}

// Days since 1970-01-01 of a proleptic Gregorian date. Years are counted from March so the leap
// day ends the year, in eras of 400 years (146097 days). Example 1970-01-01: y=1969, era=4,
// yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) noexcept {
    y -= m <= 2;
    // Floor division, so year -1 lands in era -1 rather than 0.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Month index runs March=0 to February=11. (153*i+2)/5 yields the cumulative month lengths
    // 31,30,31,30,31 repeating.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Seconds since 1970 of a broken-down time read as universal time.
std::int64_t CalendarSeconds(const tm& t) noexcept {
    // tm counts years from 1900 and months from 0.
    return DaysFromCivil(t.tm_year + 1900, static_cast<unsigned>(t.tm_mon + 1),
                         static_cast<unsigned>(t.tm_mday)) *
               86400 +
           t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
}

// Seconds since 1970 minus the local broken-down time read as universal time;
// taken once per process.
std::int64_t ZoneOffset() noexcept {
    // Computed once under C++ static initialisation. For a zone nine hours east of universal time
    // the local fields read 9 h ahead, giving -32400.
    static const std::int64_t offset = [] {
        const time_t now = time(nullptr);
        tm local{};
        localtime_r(&now, &local);
        return static_cast<std::int64_t>(now) - CalendarSeconds(local);
    }();
    return offset;
}

tm LocalTime(std::int64_t t) noexcept {
    // A time of 0 means the current time.
    const time_t tt = t == 0 ? time(nullptr) : static_cast<time_t>(t);
    tm local{};
    localtime_r(&tt, &local);
    return local;
}

int LocalMsOfDay(const tm& local, long nsec) noexcept {
    return ((local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec) * 1000 +
           static_cast<int>(nsec / 1000000);
}

}  // namespace

int QXWLastError() noexcept {
    return errno;
}

void QXWSleep(int ms) noexcept {
    if (ms <= 0) return;
    // Split into the timespec parts, for example 1500 ms gives {1, 500000000}.
    timespec left{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep stores the unslept rest in left, so a signal only resumes the remaining wait.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

std::uint32_t QXWTicks() noexcept {
    const timespec ts = Now(CLOCK_MONOTONIC);
    const auto ms = static_cast<std::uint64_t>(ts.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(ts.tv_nsec / 1000000);
    // Truncation to 32 bits is what makes the value wrap.
    return static_cast<std::uint32_t>(ms);
}

std::int64_t QXWTimeNow() noexcept {
    return static_cast<std::int64_t>(time(nullptr));
}

int QXWToday(std::int64_t time) noexcept {
    const tm t = LocalTime(time);
    return (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday;
}

int QXWTimeOfDay(std::int64_t time) noexcept {
    const tm t = LocalTime(time);
    return t.tm_hour * 10000 + t.tm_min * 100 + t.tm_sec;
}

int QXWMsOfDay() noexcept {
    const timespec ts = Now(CLOCK_REALTIME);
    const tm local = LocalTime(ts.tv_sec);
    // Reduced on both sides: zones west of universal time push the sum past a day.
    constexpr std::int64_t kDay = 86400000;
    // Local milliseconds of day plus the offset give the universal time of day. At 08:00 local,
    // nine hours east: 28800000 - 32400000 = -3600000, and the step below adds 86400000 to give
    // 82800000 (23:00).
    std::int64_t ms = LocalMsOfDay(local, ts.tv_nsec) + ZoneOffset() * 1000;
    ms %= kDay;
    if (ms < 0) ms += kDay;
    return static_cast<int>(ms);
}

std::int64_t QXWStamp(int* date, int* time, int* ms) noexcept {
    // One reading of the clock gives seconds and milliseconds that always agree.
    const timespec ts = Now(CLOCK_REALTIME);
    const tm t = LocalTime(ts.tv_sec);
    const int milli = static_cast<int>(ts.tv_nsec / 1000000);
    if (date != nullptr) *date = (t.tm_year + 1900) * 10000 + (t.tm_mon + 1) * 100 + t.tm_mday;
    if (time != nullptr) *time = t.tm_hour * 10000 + t.tm_min * 100 + t.tm_sec;
    if (ms != nullptr) *ms = milli;
    // The returned value is universal epoch milliseconds, while the out values are local.
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + milli;
}

int QXWDateAdd(int date, int offset) noexcept {
    std::int64_t year = date / 10000;
    std::int64_t month = (date / 100) % 100;
    const std::int64_t day = date % 100;
    // Only the field ranges are checked. 20230231 is accepted and rolls into March: February 1
    // plus 30 days gives 20230303.
    if (month < 1 || month > 12 || day < 1 || day > 31) return -1;
    // Two-digit years: 00..69 become 20xx and 70..99 become 19xx, so 250115 is read as 2025-01-15.
    if (year < 70) {
        year += 2000;
    } else if (year < 100) {
        year += 1900;
    }
    // The offset splits by truncating division, so a negative offset gives negative parts: -101
    // becomes 0 years, -1 month and -1 day.
    year += offset / 10000;
    month += (offset % 10000) / 100;
    // Months are normalised first. The day offset is applied afterwards as a day count, so
    // 20240131 + 100 gives February 31, which becomes 20240302.
    while (month > 12) {
        month -= 12;
        ++year;
    }
    while (month < 1) {
        month += 12;
        --year;
    }
    // A day beyond the month's end rolls over into the next month.
    std::int64_t days =
        DaysFromCivil(year, static_cast<unsigned>(month), 1) + (day - 1) + offset % 100;
    // Back from day number to civil date.
    days += 719468;
    // Inverse of DaysFromCivil, with floor division for days before 0000-03-01.
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // The March-based year is one behind for January and February.
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    return static_cast<int>(y * 10000 + m * 100 + d);
}

namespace qx {

int LastErrorResult() noexcept {
    return errno > 0 ? -errno : -1;
}

std::int64_t MonotonicMs() noexcept {
    const timespec ts = Now(CLOCK_MONOTONIC);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace qx
