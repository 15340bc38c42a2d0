#include "util/trace/trace_record.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qx::trace {

namespace {

// localtime_r takes a process-wide lock; records within one second share it.
struct SecondCache {
    std::int64_t seconds = -1;
    int yyyymmdd = 0;
    int hhmmss = 0;
};
thread_local SecondCache tls_second;

const char* SourceBase(const char* source) noexcept {
    const char* base = source;
    for (const char* p = source; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

// Appends printf output at pos, never past limit; returns the new position.
template <typename... Args>
std::size_t Put(char* buf, std::size_t pos, std::size_t limit, const char* fmt, Args... args) {
    if (pos >= limit) return pos;
    // Without arguments fmt is plain text: never let it be read as a format.
    int n = 0;
    if constexpr (sizeof...(Args) == 0) {
        n = std::snprintf(buf + pos, limit - pos, "%s", fmt);
    } else {
        n = std::snprintf(buf + pos, limit - pos, fmt, args...);
    }
    if (n < 0) return pos;
    return std::min(limit - 1, pos + static_cast<std::size_t>(n));
}

}  // namespace

TraceTime SystemNow() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return {static_cast<std::int64_t>(ts.tv_sec), static_cast<int>(ts.tv_nsec / 1000000)};
}

LocalStamp BreakDown(TraceTime t) noexcept {
    SecondCache& c = tls_second;
    if (c.seconds != t.seconds) {
        time_t secs = static_cast<time_t>(t.seconds);
        tm local{};
        if (localtime_r(&secs, &local) == nullptr) local = tm{};
        c.seconds = t.seconds;
        c.yyyymmdd = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
        c.hhmmss = local.tm_hour * 10000 + local.tm_min * 100 + local.tm_sec;
    }
    return {c.yyyymmdd, c.hhmmss, std::clamp(t.ms, 0, 999)};
}

std::size_t FormatPrefix(std::span<char> out, const RecordHead& head) noexcept {
    if (out.size() <= kLineEndRoom) {
        if (!out.empty()) out[0] = '\0';
        return 0;
    }
    char* buf = out.data();
    const std::size_t limit = out.size() - kLineEndRoom + 1;  // snprintf size incl. NUL
    std::size_t pos = 0;
    buf[0] = '\0';
    const int attr = head.attr;
    if ((attr & (kTraceAttrDate | kTraceAttrMillis)) != 0) {
        const int hhmmss = head.stamp.hhmmss;
        pos = Put(buf, pos, limit, "%06ld.%02d%02d%02d",
                  static_cast<long>(head.stamp.yyyymmdd % 1000000), hhmmss / 10000,
                  hhmmss / 100 % 100, hhmmss % 100);
        if ((attr & kTraceAttrMillis) != 0) {
            pos = Put(buf, pos, limit, ".%03ld", static_cast<long>(head.stamp.ms));
        }
    }
    static constexpr char kMarks[] = {':', '+', '-', ':'};
    pos = Put(buf, pos, limit, "%c", kMarks[head.mark & 3]);

    bool any = false;
    auto sep = [&] {
        if (any) pos = Put(buf, pos, limit, ":");
        any = true;
    };
    if ((attr & kTraceAttrPid) != 0) {
        sep();
        pos = Put(buf, pos, limit, "%5d", head.pid);
    }
    if ((attr & kTraceAttrLevel) != 0) {
        sep();
        pos = Put(buf, pos, limit, "%2d", head.level);
    }
    if ((attr & kTraceAttrSource) != 0) {
        sep();
        pos =
            Put(buf, pos, limit, "%-16.16s", SourceBase(head.source != nullptr ? head.source : ""));
    }
    if ((attr & kTraceAttrLine) != 0 && head.line > 0) {
        sep();
        pos = Put(buf, pos, limit, "%04d", head.line);
    }
    if ((attr & kTraceAttrFunction) != 0 && head.function != nullptr && head.function[0] != '\0') {
        sep();
        pos = Put(buf, pos, limit, "%s", head.function);
    }
    if ((attr & kTraceAttrCategory) != 0) {
        sep();
        pos = Put(buf, pos, limit, "%-2.2s", head.category != nullptr ? head.category : "");
    }
    if (any) pos = Put(buf, pos, limit, ":");
    return pos;
}

std::size_t AppendLineEnd(char* out, std::size_t len, int attr) noexcept {
    if ((attr & kTraceAttrCrLf) != 0) out[len++] = '\r';
    out[len++] = '\n';
    out[len] = '\0';
    return len;
}

}  // namespace qx::trace
