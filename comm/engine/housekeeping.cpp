#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "comm/engine/control_engine.h"
#include "comm/engine/old_files.h"
#include "comm/params/param_keys.h"
#include "comm/params/qxslib.h"
#include "util/base/clock.h"
#include "util/trace/trace.h"

using namespace qx;

namespace {

void ApplyTraceSettings(acb& a) {
    QXWTraceSet(&a.trct, static_cast<int>(a.trctout), static_cast<int>(a.trctattr), a.trctlevel,
                a.trctsize);
    QXWTraceSet(&a.trce, static_cast<int>(a.trctout), static_cast<int>(a.trctattr), a.trctlevel,
                a.trctsize);
    QXWTraceSet(&a.trcp, static_cast<int>(a.trcpout), static_cast<int>(a.trcpattr), a.trcplevel,
                a.trcpsize);
    QXWTraceSetDumpLimit(&a.trct, a.trctxdump);
}

// Re-reads the changeable keys into a scratch block and takes over only the
// values that differ: the worker threads read these fields while they run, so
// an unchanged INI file must not write them at all.
void ReloadChangedParams(acb& a) {
    auto scratch = std::make_unique<acb>();
    AcbParams& s = *scratch;
    std::memcpy(s.xini, a.xini, sizeof s.xini);
    std::memcpy(s.xsect, a.xsect, sizeof s.xsect);
    std::memcpy(s.xdir, a.xdir, sizeof s.xdir);
    const auto keys = ParamKeys();
    for (const ParamKey& k : keys) {
        if (!k.reload) continue;
        if (k.num != nullptr) s.*k.num = a.*k.num;
        if (k.bits != nullptr) s.*k.bits = a.*k.bits;
        if (k.text != nullptr) {
            const auto from = k.text(a);
            std::memcpy(k.text(s).data(), from.data(), from.size());
        }
    }
    if (QXSLibReloadParams(scratch.get()) != 0) return;
    for (const ParamKey& k : keys) {
        if (!k.reload) continue;
        if (k.num != nullptr && a.*k.num != s.*k.num) a.*k.num = s.*k.num;
        if (k.bits != nullptr && a.*k.bits != s.*k.bits) a.*k.bits = s.*k.bits;
        if (k.text != nullptr) {
            const auto to = k.text(a);
            const auto from = k.text(s);
            if (std::memcmp(to.data(), from.data(), to.size()) != 0) {
                std::memcpy(to.data(), from.data(), to.size());
            }
        }
    }
}

void ReloadWhenChanged(acb& a, std::int64_t now) {
    struct stat st {};
    const std::int64_t mtime =
        ::stat(a.xini, &st) == 0 ? static_cast<std::int64_t>(st.st_mtime) : 0;
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 23, "DB",
                  "Time proceeding  now:%d  xfa:%lld  mtime:%d,%ld", static_cast<int>(now),
                  static_cast<long long>(a.xfa), static_cast<int>(mtime),
                  static_cast<long>(a.xmtime));
    if (mtime == a.xmtime) return;
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT", "Get parameters from %s [%s].",
                  a.xini, a.xsect);
    ReloadChangedParams(a);
    a.xmtime = mtime;
    ApplyTraceSettings(a);
    QXSLibDumpParams(&a, kQxsDumpToCommTrace);
}

void RemoveOldFilesOnce(acb& a) {
    const int age = std::abs(a.trcdelday);
    const int after = std::abs(a.trcdeltime);
    if (age < 1) return;
    const std::int64_t wall = EngineWallSeconds(a);
    const int today = QXWToday(wall);
    if (a.xfd != 0 && (a.xfd >= today || QXWTimeOfDay(wall) <= after)) return;

    const int limit = TraceRemovalLimitDate(a, today);
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT",
                  "Remove old file before %08d on %s and %s.", limit, a.trcdir, a.quedir);
    a.xfd = today;

    const auto log = [&a](const std::string& name) {
        QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT", "  Remove [%s]",
                      name.c_str());
    };
    const int mode = static_cast<int>((a.trctout >> 4) & 7);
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
