#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "util/base/result.h"
#include "util/trace/trace_dump.h"
#include "util/trace/trace_record.h"
#include "util/trace/trace_state.h"

namespace qx::trace {

namespace {

constexpr const char* kHeaderCategory = "ID";
constexpr const char* kErrorCategory = "CT";

std::atomic<std::uint64_t>& WriteErrors() noexcept {
    static std::atomic<std::uint64_t> errors{0};
    return errors;
}

void CountTraceWriteError() noexcept {
    WriteErrors().fetch_add(1, std::memory_order_relaxed);
}

struct Words {
    int out;
    int attr;
    int level;
};

Words WordsOf(const TraceContext* ctx) {
    return {ctx->out(), ctx->attr(), ctx->level()};
}

int MarkOf(int flags) {
    const int mark = (flags & kTraceMarkMask) >> 4;
    return mark == 3 ? 0 : mark;
}

TraceTime RecordTime(TraceContext* ctx, detail::TraceState& st) {
    const std::int64_t preset = st.preset_ms.exchange(0);
    if (preset != 0) return {preset / 1000, static_cast<int>(preset % 1000)};
    const TraceClock clock = TraceAccess::Clock(ctx);
    return clock != nullptr ? clock() : SystemNow();
}

// Builds prefix and a literal text into buf (kTraceRecordSize); returns the
// length without line end. The text ends at its first NUL, as a C string would.
std::size_t BuildText(char* buf, const RecordHead& head, std::string_view text) {
    std::size_t len = FormatPrefix(std::span<char>(buf, kTraceRecordSize), head);
    const std::size_t room = kTraceRecordSize - kLineEndRoom - len;  // text bytes that fit
    std::size_t n = std::min(room, text.size());
    if (const void* nul = std::memchr(text.data(), '\0', n); nul != nullptr)
        n = static_cast<std::size_t>(static_cast<const char*>(nul) - text.data());
    std::memcpy(buf + len, text.data(), n);
    len += n;
    buf[len] = '\0';
    return len;
}

// As BuildText for a printf format with its arguments; args null: text is literal.
std::size_t BuildRecord(char* buf, const RecordHead& head, const char* text, va_list* args) {
    if (text == nullptr) text = "";
    if (args == nullptr)
        return BuildText(buf, head, std::string_view(text, strnlen(text, kTraceRecordSize)));
    std::size_t len = FormatPrefix(std::span<char>(buf, kTraceRecordSize), head);
    const std::size_t room = kTraceRecordSize - kLineEndRoom - len;  // text bytes that fit
    const int n = std::vsnprintf(buf + len, room + 1, text, *args);
    if (n > 0) len += std::min(room, static_cast<std::size_t>(n));
    buf[len] = '\0';
    return len;
}

void PrintStdout(const char* buf, std::size_t len) {
    flockfile(stdout);
    fwrite_unlocked(buf, 1, len, stdout);
    fputc_unlocked('\n', stdout);
    funlockfile(stdout);
    std::fflush(stdout);
}

// Appends finished lines (`records` of them) to the file with one write.
// Write errors (a full disk, a removed file) are absorbed: tracing never
// breaks the caller; the records are only counted.
void WriteBytes(detail::TraceState& st, const char* data, std::size_t len, std::size_t records) {
    if (st.fd.get() < 0) return;
    const ssize_t n = ::write(st.fd.get(), data, len);
    if (n > 0 && st.known_size >= 0) st.known_size += n;
    if (n != static_cast<ssize_t>(len)) {
        for (std::size_t i = 0; i < records; ++i) CountTraceWriteError();
    }
}

void WriteLine(detail::TraceState& st, char* buf, std::size_t len, int attr) {
    if (st.fd.get() < 0) return;
    len = AppendLineEnd(buf, len, attr);
    WriteBytes(st, buf, len, 1);
}

// Formats one record and sends it to standard output and the open file.
// The caller holds the state mutex when the file output is on.
void EmitLocked(detail::TraceState& st, const Words& w, const RecordHead& head, const char* text,
                va_list* args) {
    char buf[kTraceRecordSize];
    const std::size_t len = BuildRecord(buf, head, text, args);
    if ((w.out & kTraceOutStdout) != 0) PrintStdout(buf, len);
    if ((w.out & kTraceOutFile) != 0) WriteLine(st, buf, len, w.attr);
}

RecordHead HeadFor(TraceContext* ctx, detail::TraceState& st, const Words& w, int mark, int level,
                   const char* source, int line, const char* function, const char* category) {
    RecordHead head;
    head.attr = w.attr;
    head.mark = mark;
    head.stamp = BreakDown(RecordTime(ctx, st));
    head.pid = st.pid.load(std::memory_order_relaxed);
    head.level = level;
    head.source = source;
    head.line = line;
    head.function = function;
    head.category = category;
    return head;
}

// Holds the named lock of a context for one record or dump, when it has one.
class NamedHold {
  public:
    NamedHold(detail::TraceState& st, bool take) : st_(st) {
        if (take && st_.named.IsOpen()) Take();
    }
    NamedHold(const NamedHold&) = delete;
    NamedHold& operator=(const NamedHold&) = delete;
    ~NamedHold() {
        if (held_) st_.named.Release();
    }
    // After a rotation the lock follows the new file name.
    void Follow() {
        if (!st_.named.IsOpen() && st_.named_path.empty()) return;
        const bool was_held = held_;
        if (held_) st_.named.Release();
        held_ = false;
        st_.named_path = AbsolutePath(st_.path);
        (void)st_.named.Open(st_.named_path, true);
        if (was_held) Take();
    }

  private:
    void Take() {
        const int wait = CurrentDefaults().lock_wait_ms;
        held_ = st_.named.Wait(0, wait) == 0;
        if (!held_) {
            // A lock that cannot be had in time is made anew; this record goes without it.
            st_.named.Close();
            (void)st_.named.Open(st_.named_path, true);
        }
    }

    detail::TraceState& st_;
    bool held_ = false;
};

void WriteHeaderLines(TraceContext* ctx, detail::TraceState& st, const Words& w) {
    if (1 > w.level) return;
    for (const std::string& text : st.header_lines) {
        if (text.empty()) continue;
        const RecordHead head =
            HeadFor(ctx, st, w, 0, 1, __FILE__, __LINE__, nullptr, kHeaderCategory);
        EmitLocked(st, w, head, text.c_str(), nullptr);
    }
}

// Names tried at a size rotation before the file is given up: a generation
// whose name cannot be opened (a directory or a symlink planted there) is skipped.
constexpr int kGenerationsTried = 8;

// Opens the file for `yyyymmdd`, from generation `first` on (the next ones too
// when generations are numbered), and writes the header lines into it. When no
// name opens at a size rotation (`full`), one error record goes into the file
// in use and that file takes nothing more on this date: a rotation never falls
// back to a full file. A failed date rotation is simply tried at the next record.
int Rotate(TraceContext* ctx, detail::TraceState& st, const Words& w, int yyyymmdd, int first,
           bool full, NamedHold& hold) {
    const int oldDate = st.date;
    const int oldGeneration = st.generation;
    const int tries = (w.out & kTraceOutGenerations) != 0 ? kGenerationsTried : 1;
    int rc = kFailed;
    for (int i = 0; i < tries && rc != kOk; ++i)
        rc = OpenFile(st, w.out, w.attr, yyyymmdd, first + i);
    if (rc == kOk) {
        st.stopped_date = 0;
        hold.Follow();
        WriteHeaderLines(ctx, st, w);
        return kOk;
    }
    if (!full) return rc;
    if (OpenFile(st, w.out, w.attr, oldDate, oldGeneration) == kOk) {
        char text[kTraceRecordSize / 2];
        std::snprintf(text, sizeof text,
                      "[ERROR] Trace file rotation failed (%d): no new file could be opened "
                      "after %s; this trace takes no more records until the date changes",
                      rc, st.path.c_str());
        const RecordHead head =
            HeadFor(ctx, st, w, 0, 1, __FILE__, __LINE__, nullptr, kErrorCategory);
        EmitLocked(st, w, head, text, nullptr);
    }
    st.fd.Reset();
    st.stopped_date = yyyymmdd;
    return rc;
}

// The size of the current file. Only this process's writers of the context
// grow it between readings, unless the file is shared under the named lock,
// so the size is read (fstat) once a second, at every record of a shared file,
// and before it would call for a rotation. Returns -1 when it cannot be read.
long CurrentSize(detail::TraceState& st, std::int64_t second) {
    if (st.known_size < 0 || st.named.IsOpen() || second != st.size_read_second ||
        st.known_size > st.size_limit) {
        struct stat info {};
        if (::fstat(st.fd.get(), &info) != 0) {
            st.known_size = -1;
            return -1;
        }
        st.known_size = static_cast<long>(info.st_size);
        st.size_read_second = second;
    }
    return st.known_size;
}

std::int64_t SecondOf(const LocalStamp& stamp) {
    return std::int64_t{stamp.yyyymmdd} * 1000000 + stamp.hhmmss;
}

// Starts a new file when the date or the size calls for one, or when an
// earlier reopen failed. Returns 0 or the code of a failed open.
int CheckRotation(TraceContext* ctx, detail::TraceState& st, const Words& w,
                  const LocalStamp& stamp, NamedHold& hold) {
    const int yyyymmdd = stamp.yyyymmdd;
    const bool dated = (w.out & kTraceOutDateMask) != 0;
    if (st.stopped_date != 0) {
        // Given up on this date: only a new date tries again.
        if (!dated || yyyymmdd == st.stopped_date) return kFailed;
        return Rotate(ctx, st, w, yyyymmdd, 0, false, hold);
    }
    if (dated && yyyymmdd != st.date) return Rotate(ctx, st, w, yyyymmdd, 0, false, hold);
    if ((w.out & kTraceOutGenerations) != 0 && st.size_limit > 0 && st.fd.get() >= 0) {
        if (CurrentSize(st, SecondOf(stamp)) > st.size_limit) {
            return Rotate(ctx, st, w, st.date, st.generation + 1, true, hold);
        }
        return kOk;
    }
    if (st.fd.get() < 0) {
        const int rc = OpenFile(st, w.out, w.attr, st.date != 0 ? st.date : yyyymmdd,
                                st.generation >= 0 ? st.generation : kScanGeneration);
        if (rc < 0) return rc;
        hold.Follow();
        WriteHeaderLines(ctx, st, w);
    }
    return kOk;
}

// Writes one record; its text is `view` when given, else `text` (a format
// with `args`, or literal when args is null).
int WriteRecord(const char* source, int line, const char* function, TraceContext* ctx, int flags,
                int level, const char* category, const char* text, va_list* args,
                const std::string_view* view = nullptr) {
    if (ctx == nullptr) return kInvalid;
    if (!ctx->IsOpen()) return kNotOpen;
    const Words w = WordsOf(ctx);
    if (level > w.level || (w.out & (kTraceOutStdout | kTraceOutFile)) == 0) return kOk;
    detail::TraceState& st = *TraceAccess::State(ctx);
    const int mark = MarkOf(flags);
    const RecordHead head = HeadFor(ctx, st, w, mark, level, source, line, function, category);

    char buf[kTraceRecordSize];
    const std::size_t len =
        view != nullptr ? BuildText(buf, head, *view) : BuildRecord(buf, head, text, args);
    if ((w.out & kTraceOutStdout) != 0) PrintStdout(buf, len);
    if ((w.out & kTraceOutFile) == 0) return kOk;

    // The in-process lock is always taken: it keeps the descriptor valid while
    // another thread rotates. The flags only waive the named lock and rotation.
    std::lock_guard lock(st.mutex);
    const bool raw = flags < 0;
    NamedHold hold(st, !raw && (flags & kTraceNoLock) == 0);
    if (!raw && mark != 2) {
        const int rc = CheckRotation(ctx, st, w, head.stamp, hold);
        if (rc < 0) {
            CountTraceWriteError();
            return rc;
        }
    }
    WriteLine(st, buf, len, w.attr);
    return kOk;
}

}  // namespace

}  // namespace qx::trace

namespace qx {

void TraceGroup::Add(const char* source, int line, const char* function, int flags, int level,
                     const char* category, std::string_view text) noexcept {
    using namespace trace;
    if (ctx_ == nullptr || !ctx_->IsOpen() || !ctx_->Wants(level)) return;
    const Words w = WordsOf(ctx_);
    detail::TraceState& st = *TraceAccess::State(ctx_);
    const int mark = MarkOf(flags);
    const RecordHead head = HeadFor(ctx_, st, w, mark, level, source, line, function, category);
    char buf[kTraceRecordSize];
    const std::size_t len = BuildText(buf, head, text);
    if ((w.out & kTraceOutStdout) != 0) PrintStdout(buf, len);
    if ((w.out & kTraceOutFile) == 0) return;
    const bool raw = flags < 0;
    if (!raw && (flags & kTraceNoLock) == 0) named_ = true;
    if (!raw && mark != 2 && !rotate_) {
        rotate_ = true;
        stamp_ = {head.stamp.yyyymmdd, head.stamp.hhmmss};
    }
    Keep(buf, len, w.attr);
}

void TraceGroup::AddDump(const char* source, int line, const char* function, int dump_flags,
                         int level, const char* category, const char* label, const void* data,
                         long length) noexcept {
    using namespace trace;
    if (ctx_ == nullptr || length < 0 || (data == nullptr && length > 0)) return;
    if (!ctx_->IsOpen() || !ctx_->Wants(level)) return;
    const Words w = WordsOf(ctx_);
    detail::TraceState& st = *TraceAccess::State(ctx_);
    const int own_mark = MarkOf(dump_flags);
    const std::span<const unsigned char> bytes(static_cast<const unsigned char*>(data),
                                               static_cast<std::size_t>(length));
    if ((w.out & kTraceOutFile) != 0) named_ = true;  // as a dump written on its own
    try {
        FormatDump(dump_flags, label != nullptr ? label : "", bytes, st.dump_limit.load(),
                   [&](std::string_view text, bool first) {
                       const int mark = first ? (own_mark != 0 ? own_mark : 1) : 2;
                       const RecordHead head =
                           HeadFor(ctx_, st, w, mark, level, source, line, function, category);
                       char buf[kTraceRecordSize];
                       const std::size_t len = BuildText(buf, head, text);
                       if ((w.out & kTraceOutStdout) != 0) PrintStdout(buf, len);
                       if ((w.out & kTraceOutFile) != 0) Keep(buf, len, w.attr);
                   });
    } catch (...) {
        // Out of memory: the lines formatted so far stay in the group.
    }
}

void TraceGroup::Keep(char* buf, std::size_t len, int attr) noexcept {
    len = trace::AppendLineEnd(buf, len, attr);
    try {
        lines_.append(buf, len);
        ++records_;
    } catch (...) {
        // Out of memory: this line is lost like a failed write.
        trace::CountTraceWriteError();
    }
}

void TraceGroup::Flush() noexcept {
    using namespace trace;
    if (records_ == 0) return;
    const std::size_t records = std::exchange(records_, 0);
    const bool named = std::exchange(named_, false);
    const bool rotate = std::exchange(rotate_, false);
    if (ctx_->IsOpen()) {
        detail::TraceState& st = *TraceAccess::State(ctx_);
        const Words w = WordsOf(ctx_);
        std::lock_guard lock(st.mutex);
        NamedHold hold(st, named);
        LocalStamp stamp;
        stamp.yyyymmdd = stamp_.yyyymmdd;
        stamp.hhmmss = stamp_.hhmmss;
        if (rotate && CheckRotation(ctx_, st, w, stamp, hold) < 0) {
            for (std::size_t i = 0; i < records; ++i) CountTraceWriteError();
        } else {
            WriteBytes(st, lines_.data(), lines_.size(), records);
        }
    }
    lines_.clear();
}

}  // namespace qx

std::uint64_t qx::TraceWriteErrors() noexcept {
    return trace::WriteErrors().load(std::memory_order_relaxed);
}

using qx::TraceAccess;
using qx::TraceContext;

int QXWTraceWriteV(const char* source, int line, const char* function, TraceContext* ctx, int flags,
                   int level, const char* category, const char* format, va_list args) {
    va_list copy;
    va_copy(copy, args);
    const bool literal = (flags & qx::kTraceLiteral) != 0;
    const int rc = qx::trace::WriteRecord(source, line, function, ctx, flags, level, category,
                                          format, literal ? nullptr : &copy);
    va_end(copy);
    return rc;
}

int QXWTraceWriteText(const char* source, int line, const char* function, TraceContext* ctx,
                      int flags, int level, const char* category, std::string_view text) {
    return qx::trace::WriteRecord(source, line, function, ctx, flags, level, category, nullptr,
                                  nullptr, &text);
}

int QXWTraceWriteF(const char* source, int line, const char* function, TraceContext* ctx, int flags,
                   int level, const char* category, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int rc =
        QXWTraceWriteV(source, line, function, ctx, flags, level, category, format, args);
    va_end(args);
    return rc;
}

int QXWTraceDumpF(const char* source, int line, const char* function, TraceContext* ctx,
                  int dump_flags, int level, const char* category, const char* label,
                  const void* data, long length) {
    using namespace qx::trace;
    if (ctx == nullptr || length < 0 || (data == nullptr && length > 0)) return qx::kInvalid;
    if (!ctx->IsOpen()) return qx::kNotOpen;
    const Words w = WordsOf(ctx);
    if (level > w.level || (w.out & (qx::kTraceOutStdout | qx::kTraceOutFile)) == 0) return qx::kOk;
    qx::detail::TraceState& st = *TraceAccess::State(ctx);
    const int own_mark = MarkOf(dump_flags);
    const std::span<const unsigned char> bytes(static_cast<const unsigned char*>(data),
                                               static_cast<std::size_t>(length));
    try {
        // One lock for all lines: a dump is never split by a rotation or by other writers.
        std::unique_lock<std::mutex> lock(st.mutex, std::defer_lock);
        if ((w.out & qx::kTraceOutFile) != 0) lock.lock();
        NamedHold hold(st, lock.owns_lock());
        const std::string text_label = label != nullptr ? label : "";
        FormatDump(dump_flags, text_label.c_str(), bytes, st.dump_limit.load(),
                   [&](std::string_view text, bool first) {
                       const int mark = first ? (own_mark != 0 ? own_mark : 1) : 2;
                       const RecordHead head =
                           HeadFor(ctx, st, w, mark, level, source, line, function, category);
                       EmitLocked(st, w, head, text.data(), nullptr);
                   });
        return qx::kOk;
    } catch (...) {
        return qx::kNoMemory;
    }
}
