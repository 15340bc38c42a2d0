/*
 * Loads, retries or unloads the message definitions held in the engine side, and publishes a
 * loaded set through trcdefs for the trace writers. Loading happens only when bit 0x80 of trcttype
 * is set and nothing is loaded yet. A failure that repeats with the same file and code is reported
 * only once.
 */
#include <string>

#include "comm/engine/control_engine.h"
#include "comm/mdmssg/mdmssg.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

using namespace qx;

namespace {

constexpr std::uint32_t kTrcttypeNaming = 0x80;

// Copies the link and device modes, message size, definition file and definition limits from the
// block and its current settings into the load's info record.
MdConnectionInfo InfoOf(const acb& a) {
    const auto cfg = a.Settings();
    MdConnectionInfo info;
    info.secsmode = cfg->secsmode;
    info.devmode = cfg->devmode;
    info.xmsgsize = a.xmsgsize;
    info.mdmssg = cfg->mdmssg;
    info.limits.items = cfg->mdmxitem;
    info.limits.messages = cfg->mdmxmssg;
    info.limits.message_items = cfg->mdmxmitem;
    info.limits.pool = cfg->mdmxpool;
    return info;
}

}  // namespace

void MDMssgTable(acb& a, int operation) noexcept {
    const auto cfg = a.Settings();
    // Without an engine side there is nothing to load into or unload.
    if (!a.eng) return;
    EngineSide& side = *a.eng;
    if (operation == kMdTableUnload) {
        // The pointer is withdrawn before the set is freed, so readers stop using the set first.
        a.trcdefs.store(nullptr, std::memory_order_release);
        side.defs.Unload();
        return;
    }
    if (side.defs.IsLoaded() || (cfg->trcttype & kTrcttypeNaming) == 0) return;
    try {
        // Bits 8 and 9 of trcttype are the load flags.
        const int flags = static_cast<int>((cfg->trcttype >> 8) & 3);
        const int rc = side.defs.Load(flags, InfoOf(a), cfg->mdmssg);
        if (rc >= 0) {
            // Published only once complete: trace writers never see a set mid-load.
            a.trcdefs.store(&side.defs, std::memory_order_release);
            QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT",
                          "SECS Message define file initialized (%s)", cfg->mdmssg);
            side.mdFailFile.clear();
            side.mdFailRc = 0;
            return;
        }
        // A retry that fails the same way as the last one stays silent. A new code or file name is
        // reported again, to both the error and the process channels.
        if (rc == side.mdFailRc && side.mdFailFile == cfg->mdmssg) return;
        side.mdFailRc = rc;
        side.mdFailFile = cfg->mdmssg;
        QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trce, 0, 1, "CT",
                      "[ERROR] SECS Message define file initialize error (%s .. %d)", cfg->mdmssg,
                      rc);
        QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT",
                      "[ERROR] SECS Message define file initialize error (%s .. %d)", cfg->mdmssg,
                      rc);
    } catch (...) {
        // An exception leaves no partly loaded set published or held.
        a.trcdefs.store(nullptr, std::memory_order_release);
        side.defs.Unload();
    }
}
