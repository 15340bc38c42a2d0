/*
 * Manages the lifetime of a trace context and the C-style entry points around it. A process-wide
 * DefaultsStore holds the directory, output, attribute, level, size and lock-wait defaults;
 * QXWTraceSetDefaults writes them and QXWTraceOpen copies them once per open. QXWTraceOpen resets
 * the context, builds a fresh TraceState and opens the file through OpenFile, and only then
 * installs the state and marks the context open. The setters refuse a context that is not open.
 * Reset is called by close, move-assignment and the destructor; it closes the file and named lock
 * under the state's mutex, then drops the state and retries pending file removals.
 */
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <new>

#include "util/base/lock.h"
#include "util/base/result.h"
#include "util/trace/trace_record.h"
#include "util/trace/trace_state.h"

namespace qx {

namespace trace {
namespace {

// The mutex guards every read and write of values, so CurrentDefaults returns a consistent copy
// even while QXWTraceSetDefaults is writing.
struct DefaultsStore {
    std::mutex mutex;
    Defaults values;
};

DefaultsStore& Store() {
    // A function-local static is built on first use, so the store exists whenever any caller first
    // reaches it.
    static DefaultsStore store;
    return store;
}

// Titles longer than this are cut when the file is opened; a 50-character title keeps its first 37
// characters.
constexpr std::size_t kTitleSize = 37;

}  // namespace

Defaults CurrentDefaults() {
    DefaultsStore& s = Store();
    std::lock_guard lock(s.mutex);
    // Returned by value, so the caller works on a snapshot after the lock is released.
    return s.values;
}

}  // namespace trace

TraceContext::TraceContext() noexcept = default;

TraceContext::~TraceContext() {
    Reset();
}

TraceContext::TraceContext(TraceContext&& other) noexcept {
    *this = std::move(other);
}

TraceContext& TraceContext::operator=(TraceContext&& other) noexcept {
    if (this == &other) return *this;
    // This context's own file and lock are released before it takes over those of other.
    Reset();
    out_.store(other.out_.load());
    attr_.store(other.attr_.load());
    level_.store(other.level_.load());
    clock_ = other.clock_;
    state_ = std::move(other.state_);
    // The exchange leaves other marked closed.
    open_.store(other.open_.exchange(false));
    return *this;
}

void TraceContext::Reset() noexcept {
    // The context is marked closed before the state is torn down, so IsOpen is already false while
    // the file and named lock are being closed.
    open_.store(false, std::memory_order_release);
    if (state_ != nullptr) {
        {
            // Holding the state's mutex keeps the closing of the descriptor and named lock from
            // overlapping any other holder of that mutex.
            std::lock_guard lock(state_->mutex);
            state_->fd.Reset();
            state_->named.Close();
        }
        state_.reset();
        // Retries removals of old generation files that failed earlier.
        trace::RetryPendingRemovals();
    }
    out_.store(0);
    attr_.store(0);
    level_.store(0);
}

void TraceSetClock(TraceContext* ctx, TraceClock clock) noexcept {
    if (ctx != nullptr) TraceAccess::SetClock(ctx, clock);
}

std::string TraceCurrentPath(const TraceContext* ctx) {
    // The const_cast is only there to call IsOpen and State; the state is read and not changed.
    auto* c = const_cast<TraceContext*>(ctx);
    if (c == nullptr || !c->IsOpen()) return {};
    detail::TraceState* st = TraceAccess::State(c);
    std::lock_guard lock(st->mutex);
    // Copied under the mutex because the path is assigned when the file is opened.
    return st->path;
}

}  // namespace qx

using qx::TraceAccess;
using qx::TraceContext;

int QXWTraceSetDefaults(const char* directory, int out, int attr, int level, long size) {
    try {
        auto& store = qx::trace::Store();
        std::lock_guard lock(store.mutex);
        // A null directory keeps the stored one, while the other fields are always overwritten;
        // only the string copy can throw, and that is reported as kNoMemory.
        if (directory != nullptr) store.values.directory = directory;
        store.values.out = out;
        store.values.attr = attr;
        store.values.level = level;
        store.values.size = size;
        return qx::kOk;
    } catch (...) {
        return qx::kNoMemory;
    }
}

int QXWTraceSetLockWait(int ms) {
    auto& store = qx::trace::Store();
    std::lock_guard lock(store.mutex);
    // Negative waits are stored as 0.
    store.values.lock_wait_ms = std::max(0, ms);
    return qx::kOk;
}

int QXWTraceOpen(TraceContext* ctx, int mode, const char* file_name, const char* title,
                 long size_limit) {
    // A null context, or a null or empty file name, is refused before anything is reset.
    if (ctx == nullptr || file_name == nullptr || file_name[0] == '\0') return qx::kInvalid;
    try {
        ctx->Reset();
        const qx::trace::Defaults d = qx::trace::CurrentDefaults();
        int out = d.out;
        // Only bits 4-6 of mode override the default output word: defaults 0x13 with mode 0x20
        // give (0x13 & ~0x70) | 0x20 = 0x23.
        if ((mode & 0x70) != 0) out = (out & ~0x70) | (mode & 0x70);
        // In a multi-threaded process, writes are always serialised.
        if (QXWIsMultiThread()) mode |= qx::kTraceModeSerialise;

        auto st = std::make_unique<qx::detail::TraceState>();
        std::string name(file_name);
        // Backslashes become slashes so both separators split directory from base name:
        // "logs\\app.trc" gives directory "logs" and base "app.trc", and "/app.trc" gives
        // directory "/".
        std::replace(name.begin(), name.end(), '\\', '/');
        const auto slash = name.rfind('/');
        if (slash != std::string::npos) {
            st->directory = slash == 0 ? "/" : name.substr(0, slash);
            st->base_name = name.substr(slash + 1);
        } else {
            // A bare name goes into the default directory.
            st->directory = d.directory;
            st->base_name = name;
        }
        // A name that ends in a separator has no base name and is refused.
        if (st->base_name.empty()) return qx::kInvalid;
        // Only the high four bits of mode are kept in the state.
        st->mode = mode & 0xF000;
        st->size_limit = size_limit > 0 ? size_limit : d.size;
        st->title = (title != nullptr && title[0] != '\0') ? title : st->base_name;
        if (st->title.size() > qx::trace::kTitleSize) st->title.resize(qx::trace::kTitleSize);
        st->pid.store(static_cast<int>(::getpid()));

        // An injected clock replaces the system time, and its date selects the file name.
        const qx::TraceTime now =
            TraceAccess::Clock(ctx) != nullptr ? TraceAccess::Clock(ctx)() : qx::trace::SystemNow();
        const int rc = qx::trace::OpenFile(*st, out, d.attr, qx::trace::BreakDown(now).yyyymmdd,
                                           qx::trace::kScanGeneration);
        // On failure st is dropped here, and the context stays reset and closed.
        if (rc < 0) return rc;
        // A named lock is used only when serialising without the local-lock mode; its name is the
        // absolute file path.
        if ((st->mode & qx::kTraceModeSerialise) != 0 &&
            (st->mode & qx::kTraceModeLocalLock) == 0) {
            st->named_path = qx::trace::AbsolutePath(st->path);
            // Without the named lock the in-process lock still serialises this process.
            (void)st->named.Open(st->named_path, true);
        }
        // The state is installed only after the file is open, and the open flag is set last, so
        // the context never reads as open without a state.
        TraceAccess::StateSlot(ctx) = std::move(st);
        TraceAccess::SetWords(ctx, out, d.attr, d.level);
        TraceAccess::SetOpen(ctx, true);
        return qx::kOk;
    } catch (const std::bad_alloc&) {
        // Undoes whatever the failed open had already changed.
        ctx->Reset();
        return qx::kNoMemory;
    } catch (...) {
        ctx->Reset();
        return qx::kFailed;
    }
}

int QXWTraceSet(TraceContext* ctx, int out, int attr, int level, long size_limit) {
    if (ctx == nullptr) return qx::kInvalid;
    if (!ctx->IsOpen()) return qx::kNotOpen;
    qx::detail::TraceState* st = TraceAccess::State(ctx);
    std::lock_guard lock(st->mutex);
    // A negative value keeps the current word.
    TraceAccess::SetWords(ctx, out >= 0 ? out : ctx->out(), attr >= 0 ? attr : ctx->attr(),
                          level >= 0 ? level : ctx->level());
    // A size of 0 or less keeps the current limit.
    if (size_limit > 0) st->size_limit = size_limit;
    return qx::kOk;
}

int QXWTraceSetDumpLimit(TraceContext* ctx, long bytes) {
    if (ctx == nullptr) return qx::kInvalid;
    if (!ctx->IsOpen()) return qx::kNotOpen;
    // Negative limits are stored as 0.
    TraceAccess::State(ctx)->dump_limit.store(std::max(0L, bytes));
    return qx::kOk;
}

int QXWTraceSetHeaderLines(TraceContext* ctx, std::span<const std::string> lines) {
    if (ctx == nullptr) return qx::kInvalid;
    if (!ctx->IsOpen()) return qx::kNotOpen;
    try {
        // The copy is made before the lock, so allocation happens outside the mutex, and a throw
        // leaves the old lines intact.
        std::vector<std::string> copy(lines.begin(), lines.end());
        qx::detail::TraceState* st = TraceAccess::State(ctx);
        std::lock_guard lock(st->mutex);
        st->header_lines.swap(copy);
        return qx::kOk;
    } catch (...) {
        return qx::kNoMemory;
    }
}

int QXWTraceSetHeaderLines(TraceContext* ctx, const char* const* lines) {
    if (ctx == nullptr) return qx::kInvalid;
    try {
        std::vector<std::string> copy;
        // A null list gives an empty header; copying stops at the first null pointer.
        for (std::size_t i = 0; lines != nullptr && lines[i] != nullptr; ++i)
            copy.emplace_back(lines[i]);
        return QXWTraceSetHeaderLines(ctx, std::span<const std::string>(copy));
    } catch (...) {
        return qx::kNoMemory;
    }
}

int QXWTracePresetTime(TraceContext* ctx, long seconds, int ms) {
    if (ctx == nullptr) return qx::kInvalid;
    if (!ctx->IsOpen()) return qx::kNotOpen;
    // Milliseconds are clamped and packed: seconds 100 with ms 1500 store 100999, while seconds of
    // 0 or less store 0.
    const std::int64_t packed =
        seconds > 0 ? static_cast<std::int64_t>(seconds) * 1000 + std::clamp(ms, 0, 999) : 0;
    TraceAccess::State(ctx)->preset_ms.store(packed);
    return qx::kOk;
}

int QXWTraceSetProcessId(TraceContext* ctx, int pid) {
    if (ctx == nullptr) return qx::kInvalid;
    if (!ctx->IsOpen()) return qx::kNotOpen;
    TraceAccess::State(ctx)->pid.store(pid);
    return qx::kOk;
}

int QXWTraceClose(TraceContext* ctx) {
    if (ctx == nullptr) return qx::kInvalid;
    ctx->Reset();
    // Runs even when the context was never open.
    qx::trace::RetryPendingRemovals();
    return qx::kOk;
}
