// Trace writer: one context per trace file. A record (source, line, level,
// two-letter category, printf text) becomes one prefixed line appended with a
// single write; files rotate by date or size and old generations are deleted.
// A trace failure never reaches the caller beyond the returned code.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace qx {

// OUT word.
inline constexpr int kTraceOutStdout = 0x0001;       // print every record to standard output
inline constexpr int kTraceOutFile = 0x0002;         // write records to the trace file
inline constexpr int kTraceOutDateMask = 0x0030;     // date in the file name (below)
inline constexpr int kTraceOutDateDir = 0x0010;      // "YYMMDD/name"
inline constexpr int kTraceOutDatePrefix = 0x0020;   // "YYMMDD.name"
inline constexpr int kTraceOutDateSuffix = 0x0030;   // "stem.YYMMDD.ext"
inline constexpr int kTraceOutGenerations = 0x0040;  // ".NNNN" generations, rotate by size
inline constexpr int kTraceOutKeepMask = 0x3F00;     // generations kept (0 = all)
inline constexpr int kTraceOutKeepShift = 8;

// ATTR word: record prefix fields.
inline constexpr int kTraceAttrDate = 0x0001;
inline constexpr int kTraceAttrMillis = 0x0002;  // implies the date and time
inline constexpr int kTraceAttrPid = 0x0004;
inline constexpr int kTraceAttrLevel = 0x0008;
inline constexpr int kTraceAttrSource = 0x0010;
inline constexpr int kTraceAttrLine = 0x0020;
inline constexpr int kTraceAttrFunction = 0x0040;
inline constexpr int kTraceAttrCategory = 0x0100;
inline constexpr int kTraceAttrCrLf = 0x8000;

// Open mode bits (bits 4-6 of the mode, when non-zero, replace OUT bits 4-6).
inline constexpr int kTraceModeSerialise = 0x8000;  // writers serialised by the context's lock
inline constexpr int kTraceModeNoHeader = 0x4000;   // no file header line in a new file
inline constexpr int kTraceModeLocalLock = 0x1000;  // in-process lock instead of a named one

// Write flags.
inline constexpr int kTraceMarkFirst = 0x10;  // "+": first line of a dump
inline constexpr int kTraceMarkNext = 0x20;   // "-": following dump line
inline constexpr int kTraceMarkMask = 0x30;
inline constexpr int kTraceLiteral = 0x80;       // the format is literal text
inline constexpr int kTraceNoLock = 0x40000000;  // the caller holds the context's lock
inline constexpr int kTraceUnlocked = static_cast<int>(0x80000000u);  // no lock, no rotation

// Dump flags: element type in bits 12-15 plus these.
inline constexpr int kDumpTypeShift = 12;
inline constexpr int kDumpUnsigned = 0x8000;    // unsigned or hexadecimal variant of the type
inline constexpr int kDumpMultiByte = 0x10000;  // text column shows katakana and multi-byte chars
inline constexpr int kDumpWide = 0x20000;       // 20 elements per line for 1- and 2-byte types

// A record (prefix, text and line end) never exceeds this many bytes.
inline constexpr std::size_t kTraceRecordSize = 2048;

// Wall-clock reading used for record prefixes and file dates.
struct TraceTime {
    std::int64_t seconds = 0;  // since 1970
    int ms = 0;                // 0..999
};
// Replaceable clock (tests); nullptr selects the system clock.
using TraceClock = TraceTime (*)();

namespace detail {
struct TraceState;
}

// Caller-owned trace context. Default-constructed it is closed; it can live by
// value inside another block. Moving an open context is allowed only while no
// other thread uses it. Destruction closes it.
class TraceContext {
  public:
    TraceContext() noexcept;
    ~TraceContext();
    TraceContext(TraceContext&& other) noexcept;
    TraceContext& operator=(TraceContext&& other) noexcept;
    TraceContext(const TraceContext&) = delete;
    TraceContext& operator=(const TraceContext&) = delete;

    bool IsOpen() const noexcept { return open_.load(std::memory_order_acquire); }
    // The inline filter of every write: true when a record of `level` is
    // written somewhere (file or standard output).
    bool Wants(int level) const noexcept {
        return level <= level_.load(std::memory_order_relaxed) &&
               (out_.load(std::memory_order_relaxed) & (kTraceOutStdout | kTraceOutFile)) != 0;
    }
    int out() const noexcept { return out_.load(std::memory_order_relaxed); }
    int attr() const noexcept { return attr_.load(std::memory_order_relaxed); }
    int level() const noexcept { return level_.load(std::memory_order_relaxed); }

    // Closes the file, releases the lock and returns to the closed state.
    void Reset() noexcept;

  private:
    friend struct detail::TraceState;
    friend class TraceAccess;

    std::atomic<bool> open_{false};
    std::atomic<int> out_{0};
    std::atomic<int> attr_{0};
    std::atomic<int> level_{0};
    TraceClock clock_ = nullptr;  // kept across open and reset
    std::unique_ptr<detail::TraceState> state_;
};

// Records written to the file together: each is formatted when it is added,
// as QXWTraceWrite (literal text) or QXWTraceDump would format it (its own
// time stamp, level filter and standard output), and the file receives all of
// them with one write under one hold of the context's locks, after the
// rotation check of the first record that asks for one. No record of another
// writer lands between them. Flush() or the destructor writes them; the
// context must stay open meanwhile or the records are dropped.
class TraceGroup {
  public:
    explicit TraceGroup(TraceContext* ctx) noexcept : ctx_(ctx) {}
    ~TraceGroup() { Flush(); }
    TraceGroup(const TraceGroup&) = delete;
    TraceGroup& operator=(const TraceGroup&) = delete;

    // A record with a literal text (it ends at its first NUL); flags as for QXWTraceWrite.
    void Add(const char* source, int line, const char* function, int flags, int level,
             const char* category, std::string_view text) noexcept;
    // The lines of a dump, as QXWTraceDump writes them.
    void AddDump(const char* source, int line, const char* function, int dump_flags, int level,
                 const char* category, const char* label, const void* data, long length) noexcept;
    void Flush() noexcept;

  private:
    struct Second {
        int yyyymmdd = 0;
        int hhmmss = 0;
    };
    void Keep(char* buf, std::size_t len, int attr) noexcept;

    TraceContext* ctx_;
    std::string lines_;        // finished lines with their line ends
    std::size_t records_ = 0;  // lines held
    bool named_ = false;       // a record asks for the named lock
    bool rotate_ = false;      // a record asks for the rotation check, at stamp_
    Second stamp_;
};

// Test seam: the clock a context uses for prefixes and file dates; it is kept
// when the context is opened or reset.
void TraceSetClock(TraceContext* ctx, TraceClock clock) noexcept;
// Full path of the file a context currently writes ("" when closed).
std::string TraceCurrentPath(const TraceContext* ctx);

// Records of every context of the process that could not be written to their
// file (a full disk, a failed reopen at rotation), since the process started.
std::uint64_t TraceWriteErrors() noexcept;

}  // namespace qx

// Process-wide defaults taken by a context at open. A null directory keeps the
// current one. Returns 0.
int QXWTraceSetDefaults(const char* directory, int out, int attr, int level, long size);
// Wait for a named lock in milliseconds (the library sets 100). Returns 0.
int QXWTraceSetLockWait(int ms);

// Opens `file_name` (joined to the default directory unless it has one).
// Returns 0, -22 for a bad argument, or the negated errno of the failed open.
int QXWTraceOpen(qx::TraceContext* ctx, int mode, const char* file_name, const char* title,
                 long size_limit);
// Replaces OUT, ATTR, level (negative keeps) and the size limit (<= 0 keeps).
// Returns 0 or -9 when the context is not open.
int QXWTraceSet(qx::TraceContext* ctx, int out, int attr, int level, long size_limit);
int QXWTraceSetDumpLimit(qx::TraceContext* ctx, long bytes);
// Copies the lines repeated at the top of every new file; the list ends at the
// first null (C form) or at the span's end; empty lines are skipped when written.
int QXWTraceSetHeaderLines(qx::TraceContext* ctx, const char* const* lines);
int QXWTraceSetHeaderLines(qx::TraceContext* ctx, std::span<const std::string> lines);
// Time of the next record only (0 seconds clears it).
int QXWTracePresetTime(qx::TraceContext* ctx, long seconds, int ms);
int QXWTraceSetProcessId(qx::TraceContext* ctx, int pid);
// Closes the file and the lock, clears the context and retries pending
// deletions of old generations. Returns 0 (also for a closed context).
int QXWTraceClose(qx::TraceContext* ctx);

// Out-of-line record writer; use QXWTraceWrite.
int QXWTraceWriteV(const char* source, int line, const char* function, qx::TraceContext* ctx,
                   int flags, int level, const char* category, const char* format, va_list args)
    __attribute__((format(printf, 8, 0)));
// One record with a literal text given with its length (it ends at its first
// NUL); the inline level filter is the caller's.
int QXWTraceWriteText(const char* source, int line, const char* function, qx::TraceContext* ctx,
                      int flags, int level, const char* category, std::string_view text);
int QXWTraceWriteF(const char* source, int line, const char* function, qx::TraceContext* ctx,
                   int flags, int level, const char* category, const char* format, ...)
    __attribute__((format(printf, 8, 9)));

// Writes one record. Returns 0 (also when filtered out by level), -9 when the
// context is not open, or the code of a failed reopen at rotation. A record
// filtered by level costs only the inline comparison.
#if defined(__clang__)
// clang has no __builtin_va_arg_pack: the same check in a plain inline function.
__attribute__((format(printf, 8, 9))) inline int QXWTraceWrite(const char* source, int line,
                                                               const char* function,
                                                               qx::TraceContext* ctx, int flags,
                                                               int level, const char* category,
                                                               const char* format, ...) {
    if (ctx != nullptr && ctx->IsOpen() && !ctx->Wants(level)) return 0;
    va_list args;
    va_start(args, format);
    const int rc =
        QXWTraceWriteV(source, line, function, ctx, flags, level, category, format, args);
    va_end(args);
    return rc;
}
#else
__attribute__((always_inline, format(printf, 8, 9))) inline int QXWTraceWrite(
    const char* source, int line, const char* function, qx::TraceContext* ctx, int flags, int level,
    const char* category, const char* format, ...) {
    if (ctx != nullptr && ctx->IsOpen() && !ctx->Wants(level)) return 0;
    return QXWTraceWriteF(source, line, function, ctx, flags, level, category, format,
                          __builtin_va_arg_pack());
}
#endif

// Writes `data` as dump lines labelled `label`. Returns 0, -9 or -22.
int QXWTraceDumpF(const char* source, int line, const char* function, qx::TraceContext* ctx,
                  int dump_flags, int level, const char* category, const char* label,
                  const void* data, long length);
inline int QXWTraceDump(const char* source, int line, const char* function, qx::TraceContext* ctx,
                        int dump_flags, int level, const char* category, const char* label,
                        const void* data, long length) {
    if (ctx != nullptr && ctx->IsOpen() && !ctx->Wants(level)) return 0;
    return QXWTraceDumpF(source, line, function, ctx, dump_flags, level, category, label, data,
                         length);
}
