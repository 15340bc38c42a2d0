/*
 * Runs one housekeeping pass. It reloads the parameters when the INI file's modification time
 * changes and reapplies the trace settings, then removes old trace and queue files at most once a
 * day. The pass relies on state kept in the block: xmtime holds the last seen file time and xfd
 * the day removal last ran, which ContOpen seeds. Any exception ends the pass quietly.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "comm/engine/control_engine.h"
#include "comm/engine/old_files.h"
#include "comm/params/qxslib.h"
#include "util/base/clock.h"
#include "util/trace/trace.h"

using namespace qx;

namespace {

void ApplyTraceSettings(acb& a) {
    const auto s = a.Settings();
    QXWTraceSet(&a.trct, static_cast<int>(s->trctout), static_cast<int>(s->trctattr), s->trctlevel,
                s->trctsize);
    QXWTraceSet(&a.trce, static_cast<int>(s->trctout), static_cast<int>(s->trctattr), s->trctlevel,
                s->trctsize);
    QXWTraceSet(&a.trcp, static_cast<int>(s->trcpout), static_cast<int>(s->trcpattr), s->trcplevel,
                s->trcpsize);
    // Unlike at open, the dump limit is applied here even when it is zero or negative.
    QXWTraceSetDumpLimit(&a.trct, s->trctxdump);
}

void ReloadWhenChanged(acb& a, std::int64_t now) {
    struct stat st {};
    // A file that cannot be stat'ed counts as time 0. Losing the file therefore triggers one
    // reload attempt, and no more until the file comes back with a different time.
    const std::int64_t mtime =
        ::stat(a.xini, &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 23, "DB",
                  "Time proceeding  now:%d  xfa:%lld  mtime:%d,%ld", static_cast<int>(now),
                  static_cast<long long>(a.xfa), static_cast<int>(mtime),
                  static_cast<long>(a.xmtime));
    if (mtime == a.xmtime) return;
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT", "Get parameters from %s [%s].",
                  a.xini, a.xsect);
    // The reload publishes a new settings set; the worker threads pick it up
    // with their next operation. A file that cannot be read keeps the old set.
    (void)QXSLibReloadParams(&a);
    // The new time is kept whether or not the reload succeeded, so an unreadable file is not
    // retried on every pass.
    a.xmtime = mtime;
    ApplyTraceSettings(a);
    QXSLibDumpParams(&a, kQxsDumpToCommTrace);
}

void RemoveOldFilesOnce(acb& a) {
    const auto s = a.Settings();
    const int age = std::abs(s->trcdelday);
    const int after = std::abs(s->trcdeltime);
    // An age below one day turns removal off; the signs of trcdelday and trcdeltime are ignored
    // here.
    if (age < 1) return;
    const std::int64_t wall = EngineWallSeconds(a);
    const int today = QXWToday(wall);
    // Skips when removal already ran today, or when a day is recorded and the time of day has not
    // yet passed `after`. An xfd of 0 lets the first pass remove at once.
    if (a.xfd != 0 && (a.xfd >= today || QXWTimeOfDay(wall) <= after)) return;

    const int limit = TraceRemovalLimitDate(*s, today);
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT",
                  "Remove old file before %08d on %s and %s.", limit, a.trcdir, a.quedir);
    // The day is marked done before removing, so a pass that throws midway is not repeated that
    // day.
    a.xfd = today;

    const auto log = [&a](const std::string& name) {
        QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT", "  Remove [%s]",
                      name.c_str());
    };
    // Bits 4 to 6 of trctout give the naming mode, which picks the file pattern and whether files
    // sit in day directories. Queue files are always directly in quedir.
    const int mode = static_cast<int>((s->trctout >> 4) & 7);
    if (TraceModeUsesDayDirs(mode)) {
        RemoveOldDayFiles(a.trcdir, kDayDirPattern, TraceFilePattern(mode), limit, log);
    } else {
        RemoveOldFiles(a.trcdir, TraceFilePattern(mode), limit, log);
    }
    RemoveOldFiles(a.quedir, kQueueFilePattern, limit, log);
}

}  // namespace

namespace qx {

void ContHousekeeping(acb& a) noexcept {
    try {
        ReloadWhenChanged(a, EngineMonoSeconds(a));
        RemoveOldFilesOnce(a);
    } catch (...) {
        // Housekeeping never ends the engine; the next pass tries again.
    }
}

}  // namespace qx
