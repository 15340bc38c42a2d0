// Private state of an open trace context.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "util/base/named_mutex.h"
#include "util/trace/trace.h"
#include "util/trace/trace_name.h"

namespace qx::detail {

// Owns a file descriptor.
class TraceFd {
  public:
    TraceFd() noexcept = default;
    TraceFd(const TraceFd&) = delete;
    TraceFd& operator=(const TraceFd&) = delete;
    ~TraceFd() { Reset(); }
    void Reset(int fd = -1) noexcept;
    int get() const noexcept { return fd_; }

  private:
    int fd_ = -1;
};

struct TraceState {
    std::mutex mutex;  // serialises writers; guards the fields up to `named`
    TraceFd fd;
    int mode = 0;
    int date = 0;  // YYYYMMDD of the current file name
    int generation = -1;
    // Date (YYYYMMDD) on which a rotation found no name it could open: the file
    // takes no more records until the date moves on. 0 while writing.
    int stopped_date = 0;
    long size_limit = 0;
    // Size of the current file as last read (fstat) plus the bytes written
    // since; -1 until read. Read again at the first record of each second, at
    // every record when the file is shared under the named lock, and before a
    // rotation it would call for.
    long known_size = -1;
    std::int64_t size_read_second = -1;  // YYYYMMDDhhmmss of that reading
    std::string title;
    std::string directory;
    std::string base_name;
    std::string path;  // current file
    std::vector<std::string> header_lines;
    NamedMutex named;  // open with serialised mode without the in-process lock bit
    std::string named_path;

    std::atomic<int> pid{0};
    std::atomic<long> dump_limit{0};
    std::atomic<std::int64_t> preset_ms{0};  // seconds * 1000 + ms of the next record; 0 none
};

}  // namespace qx::detail

namespace qx {

// Reaches the private fields of a context for the writer's own units.
class TraceAccess {
  public:
    static detail::TraceState* State(TraceContext* ctx) noexcept { return ctx->state_.get(); }
    static std::unique_ptr<detail::TraceState>& StateSlot(TraceContext* ctx) noexcept {
        return ctx->state_;
    }
    static void SetWords(TraceContext* ctx, int out, int attr, int level) noexcept {
        ctx->out_.store(out, std::memory_order_relaxed);
        ctx->attr_.store(attr, std::memory_order_relaxed);
        ctx->level_.store(level, std::memory_order_relaxed);
    }
    static void SetOpen(TraceContext* ctx, bool open) noexcept {
        ctx->open_.store(open, std::memory_order_release);
    }
    static TraceClock Clock(const TraceContext* ctx) noexcept { return ctx->clock_; }
    static void SetClock(TraceContext* ctx, TraceClock clock) noexcept { ctx->clock_ = clock; }
};

namespace trace {

// Opens the file of the given date and generation request (kScanGeneration:
// continue the highest existing one) and writes the file header line.
// Returns 0 or a negative code; the state then has no file. Caller holds the mutex.
inline constexpr int kScanGeneration = -2;
int OpenFile(detail::TraceState& st, int out, int attr, int yyyymmdd, int generation);

// Process-wide defaults.
struct Defaults {
    std::string directory;
    int out = kTraceOutFile;
    int attr = 0x810F;
    int level = 5;
    long size = 0;
    int lock_wait_ms = 100;
};
Defaults CurrentDefaults();

}  // namespace trace
}  // namespace qx
