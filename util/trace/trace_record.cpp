/*
 * Formats the fixed prefix of each trace record and turns clock readings into local calendar
 * fields. BreakDown caches the last converted second per thread, so records within the same second
 * skip localtime_r. FormatPrefix writes the date and time, a mark and then the enabled fields,
 * separated by colons, through PrefixOut, which cuts output at its limit. It keeps kLineEndRoom
 * bytes free, which AppendLineEnd later fills with the line end and the NUL.
 */
#include "util/trace/trace_record.h"

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace qx::trace {

namespace {

// localtime_r takes a process-wide lock; records within one second share it.
struct SecondCache {
    // -1 forces a conversion on the first call for any non-negative reading.
    std::int64_t seconds = -1;
    int yyyymmdd = 0;
    int hhmmss = 0;
};
thread_local SecondCache tls_second;

const char* SourceBase(const char* source) noexcept {
    // Returns the part after the last "/" or "\\"; a path without either is returned whole.
    const char* base = source;
    for (const char* p = source; *p != '\0'; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

// Appends to a prefix buffer, never past its last byte (kept for the NUL):
// what does not fit is cut, as snprintf would cut it.
class PrefixOut {
  public:
    // max_ keeps the last byte of the limit for the NUL written by End; limit must be at least 1.
    PrefixOut(char* buf, std::size_t limit) noexcept : buf_(buf), max_(limit - 1) {}
    std::size_t size() const noexcept { return pos_; }
    void Char(char c) noexcept {
        if (pos_ < max_) buf_[pos_++] = c;
    }
    void Text(const char* s, std::size_t n) noexcept {
        // Text is cut to the room that is left.
        n = std::min(n, max_ - pos_);
        std::memcpy(buf_ + pos_, s, n);
        pos_ += n;
    }
    // "%0<width>d" (zero) or "%<width>d" (space).
    void Int(long v, int width, char pad) noexcept {
        char digits[24];
        int n = 0;
        if (v < 0) {
            // Rare (a negative level or pid): the library's own printf form.
            n = std::snprintf(digits, sizeof digits, pad == '0' ? "%0*ld" : "%*ld", width, v);
            Text(digits, static_cast<std::size_t>(std::max(n, 0)));
            return;
        }
        // Digits are built in reverse, then padded and emitted: 7 with width 3 and pad '0' gives
        // "007"; wider values are not cut.
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v != 0);
        for (int i = n; i < width; ++i) Char(pad);
        while (n > 0) Char(digits[--n]);
    }
    // "%-<width>.<width>s".
    void Column(const char* s, std::size_t width) noexcept {
        // strnlen reads no more than width bytes of s.
        const std::size_t n = strnlen(s, width);
        Text(s, n);
        for (std::size_t i = n; i < width; ++i) Char(' ');
    }
    void End() noexcept { buf_[pos_] = '\0'; }

  private:
    char* buf_;
    std::size_t max_;
    std::size_t pos_ = 0;
};

}  // namespace

TraceTime SystemNow() noexcept {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    // Nanoseconds are truncated to whole milliseconds.
    return {static_cast<std::int64_t>(ts.tv_sec), static_cast<int>(ts.tv_nsec / 1000000)};
}

LocalStamp BreakDown(TraceTime t) noexcept {
    SecondCache& c = tls_second;
    if (c.seconds != t.seconds) {
        time_t secs = static_cast<time_t>(t.seconds);
        tm local{};
        // A failed conversion leaves every field zero before the arithmetic below.
        if (localtime_r(&secs, &local) == nullptr) local = tm{};
        c.seconds = t.seconds;
        // tm_year counts from 1900 and tm_mon from 0, hence the offsets.
        c.yyyymmdd = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
        c.hhmmss = local.tm_hour * 10000 + local.tm_min * 100 + local.tm_sec;
    }
    // The cache holds only the second, so ms is clamped and returned fresh on each call.
    return {c.yyyymmdd, c.hhmmss, std::clamp(t.ms, 0, 999)};
}

std::size_t FormatPrefix(std::span<char> out, const RecordHead& head) noexcept {
    // A buffer too small for a line end gets an empty string, when it has any room at all.
    if (out.size() <= kLineEndRoom) {
        if (!out.empty()) out[0] = '\0';
        return 0;
    }
    // For a 64-byte buffer the limit is 62, so the prefix is at most 61 characters; AppendLineEnd
    // can then put "\r" at 61, "\n" at 62 and the NUL at 63.
    PrefixOut p(out.data(), out.size() - kLineEndRoom + 1);  // room incl. NUL
    const int attr = head.attr;
    if ((attr & (kTraceAttrDate | kTraceAttrMillis)) != 0) {
        const int hhmmss = head.stamp.hhmmss;
        // The date is shown as six-digit yymmdd, followed by hhmmss.
        p.Int(head.stamp.yyyymmdd % 1000000, 6, '0');
        p.Char('.');
        p.Int(hhmmss / 10000, 2, '0');
        p.Int(hhmmss / 100 % 100, 2, '0');
        p.Int(hhmmss % 100, 2, '0');
        if ((attr & kTraceAttrMillis) != 0) {
            p.Char('.');
            p.Int(head.stamp.ms, 3, '0');
        }
    }
    static constexpr char kMarks[] = {':', '+', '-', ':'};
    // Mark 3 also prints ":".
    p.Char(kMarks[head.mark & 3]);

    bool any = false;
    // A colon goes only between fields, never before the first one.
    auto sep = [&] {
        if (any) p.Char(':');
        any = true;
    };
    if ((attr & kTraceAttrPid) != 0) {
        sep();
        p.Int(head.pid, 5, ' ');
    }
    if ((attr & kTraceAttrLevel) != 0) {
        sep();
        p.Int(head.level, 2, ' ');
    }
    if ((attr & kTraceAttrSource) != 0) {
        sep();
        p.Column(SourceBase(head.source != nullptr ? head.source : ""), 16);
    }
    // The line number is left out when it is 0 or negative.
    if ((attr & kTraceAttrLine) != 0 && head.line > 0) {
        sep();
        p.Int(head.line, 4, '0');
    }
    if ((attr & kTraceAttrFunction) != 0 && head.function != nullptr && head.function[0] != '\0') {
        sep();
        p.Text(head.function, std::strlen(head.function));
    }
    if ((attr & kTraceAttrCategory) != 0) {
        sep();
        p.Column(head.category != nullptr ? head.category : "", 2);
    }
    // A closing colon follows the last field when any field was written.
    if (any) p.Char(':');
    p.End();
    return p.size();
}

std::size_t AppendLineEnd(char* out, std::size_t len, int attr) noexcept {
    // The caller must leave room for "\r\n" and the NUL after len.
    if ((attr & kTraceAttrCrLf) != 0) out[len++] = '\r';
    out[len++] = '\n';
    out[len] = '\0';
    return len;
}

}  // namespace qx::trace
