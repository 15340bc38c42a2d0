/*
 * Loads the application side's message definitions on demand and re-reads the INI parameters while
 * the block is in use. RefreshParams, called by each send, looks at the INI file's modification
 * time at most once per INTER3 window; only a changed time triggers QXSLibReloadParams, then the
 * user trace settings are reapplied and LoadDefinitions is retried, which does nothing when a set
 * is loaded or TRCTTYPE bit 0x80 is clear. The block's xfa and xmtime fields are written only
 * under refresh_mu.
 */
#include "comm/api/definitions.h"

#include <sys/stat.h>

#include <mutex>

#include "comm/api/app_side.h"
#include "comm/params/qxslib.h"
#include "util/base/clock.h"
#include "util/base/result.h"

namespace qx {
namespace {

constexpr std::uint32_t kTraceTypeLoadDefinitions = 0x80;

}  // namespace

int LoadDefinitions(acb& a, int open_mode) noexcept {
    CommAppSide* side = AppSide(a);
    if (side == nullptr) return kNoMemory;
    const auto s = a.Settings();
    if (side->defs.IsLoaded() || (s->trcttype & kTraceTypeLoadDefinitions) == 0) return kOk;
    try {
        MdConnectionInfo info;
        info.secsmode = s->secsmode;
        info.devmode = s->devmode;
        info.xmsgsize = a.xmsgsize;
        info.mdmssg = s->mdmssg;
        info.limits = {s->mdmxitem, s->mdmxmssg, s->mdmxmitem, s->mdmxpool};
        // Loader flags are TRCTTYPE bits 8-9 as the low two bits plus the open mode's 0x4000 bit;
        // trcttype 0x380 with open_mode 0x4000 gives 3 | 0x4000.
        const int flags = static_cast<int>((s->trcttype >> 8) & 3) | (open_mode & 0x4000);
        const int rc = side->defs.Load(flags, info, "");
        if (rc < 0) {
            QXS_UTRACE(a, 1, "DB", "[ERROR] SECS Message define file initialize error (%s .. %d)",
                       s->mdmssg, rc);
        }
        return rc;
    } catch (...) {
        return kNoMemory;
    }
}

void UnloadDefinitions(acb& a) noexcept {
    if (a.app) a.app->defs.Unload();
}

long long IniModTime(const acb& a) noexcept {
    struct stat st {};
    if (a.xini[0] == '\0' || ::stat(a.xini, &st) != 0) return 0;
    return static_cast<long long>(st.st_mtime);
}

void RefreshParams(acb& a) noexcept {
    CommAppSide* side = AppSide(a);
    if (side == nullptr) return;
    // One refresher at a time; a concurrent sender simply skips the check.
    std::unique_lock lock(side->refresh_mu, std::try_to_lock);
    if (!lock.owns_lock()) return;
    const std::int64_t now = QXWTimeNow();
    if (now <= a.xfa + a.Settings()->inter3) return;
    // xfa is stamped before the file is looked at, so an unreadable file or a failed reload still
    // waits a full INTER3 before the next try; a failed reload leaves xmtime unchanged so that try
    // happens.
    a.xfa = now;
    const long long mtime = IniModTime(a);
    if (mtime == 0 || mtime == a.xmtime) return;
    QXS_UTRACE(a, 5, "DB", "CommSend   Get parameters from %s [%s].", a.xini, a.xsect);
    if (QXSLibReloadParams(&a) < 0) return;
    a.xmtime = mtime;
    if (a.trcu.IsOpen()) {
        const auto s = a.Settings();
        QXWTraceSet(&a.trcu, static_cast<int>(s->trcuout), static_cast<int>(s->trcuattr),
                    s->trculevel, s->trcusize);
    }
    (void)LoadDefinitions(a, a.omode);
}

}  // namespace qx
