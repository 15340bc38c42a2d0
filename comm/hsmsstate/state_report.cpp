/*
 * Holds the session-mode and device lookups, mirroring into the application's block and the
 * status-change line. `sstat` and `devss` keep the values last reported. ReportStatusChange
 * compares the current states with them, writes at most one trace line, then copies the current
 * states over them whether or not a line was written.
 */
#include <algorithm>
#include <cstdio>
#include <string>

#include "comm/block/acb_types.h"
#include "comm/block/modes.h"
#include "comm/hsmsstate/hsms_state.h"
#include "comm/params/qxslib.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

// The status line stops taking device entries once it reaches this length.
constexpr std::size_t kStatusLineLimit = 225;

// Bounded by both state arrays and by `ndev` (negative counts as 0).
std::size_t ReportedDevices(const acb& a) noexcept {
    const std::size_t slots = std::min(a.devst.size(), a.devss.size());
    return std::min(static_cast<std::size_t>(std::max(a.ndev, 0)), slots);
}

// Unchanged entries look like "0x0010:3", changed ones "0x0010:2->3"; the append is clamped to the
// buffer less its NUL in case snprintf truncated.
void AppendEntry(std::string& line, int id, int was, int now) {
    char piece[32];
    const int n = was == now ? std::snprintf(piece, sizeof piece, "0x%04x:%d", id, now)
                             : std::snprintf(piece, sizeof piece, "0x%04x:%d->%d", id, was, now);
    if (n > 0) line.append(piece, std::min(static_cast<std::size_t>(n), sizeof piece - 1));
}

}  // namespace

bool HsmsMultiSession(const acb& a) noexcept {
    return (a.Settings()->secsmode & secsmode::kMultiSession) != 0;
}

int HsmsDeviceIndex(const acb& a, const SecsHeader& head) noexcept {
    // The control session id is rejected before the lookup, and any negative lookup result becomes
    // -1.
    if (head.device == 0xFFFF) return -1;
    const int pos = QXSLibDeviceIndex(&a, head.device);
    return pos >= 0 ? pos : -1;
}

void MirrorStates(acb& a) noexcept {
    acb* u = a.acbu;
    // Nothing to mirror without an application block or when the block is its own.
    if (u == nullptr || u == &a) return;
    // In-process engine: the application's block shows the engine's states.
    if (EngineWritesAppStates(a.omode)) {
        const std::size_t n = std::min(a.devst.size(), u->devst.size());
        for (std::size_t i = 0; i < n; ++i) u->devst[i].store(a.devst[i].load());
        u->xstat.store(a.xstat.load());
    }
    // The receive and send threads both mirror, so the copies are atomic.
    const auto mirror = [](int& field, int value) {
        // Writes only when the value differs.
        if (__atomic_load_n(&field, __ATOMIC_RELAXED) != value)
            __atomic_store_n(&field, value, __ATOMIC_RELAXED);
    };
    // A SECS-I line keeps its connection in `sd` itself (comm/secs1/line_link).
    mirror(u->sd, (a.Settings()->secsmode & secsmode::kHsms) ? a.net.fd.load() : Step(a.sd));
    // The first listener's socket, or 0 when there is none.
    mirror(u->ccb, a.net.ccb.count > 0 ? a.net.ccb.entries[0].sd.get() : 0);
    mirror(u->trcsd, a.trcsd);
    u->statewake.Wake();
}

void ReportStatusChange(acb& a) noexcept {
    const bool multi = HsmsMultiSession(a);
    // Single session reports only `xstat`.
    const std::size_t n = multi ? ReportedDevices(a) : 0;
    const int xstat = a.xstat.load();
    const int sstat = a.sstat.load();
    int changed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (a.devst[i].load() != a.devss[i].load()) ++changed;
    }
    if (xstat != sstat || changed > 0) {
        try {
            char head[64];
            if (xstat != sstat) {
                // An `xstat` change shows -1 in brackets, otherwise the count of changed devices;
                // e.g. two devices changed with xstat 3 gives "Status change [  2] xstat=3".
                std::snprintf(head, sizeof head, "Status change [%3d] xstat=%d->%d", -1, sstat,
                              xstat);
            } else {
                std::snprintf(head, sizeof head, "Status change [%3d] xstat=%d   ", changed, xstat);
            }
            std::string line = head;
            if (multi) {
                line += "  devst=";
                // The length is tested before each entry, so the last entry may carry the line
                // past 225.
                for (std::size_t i = 0; i < n && line.size() < kStatusLineLimit; ++i) {
                    if (i > 0) line += ", ";
                    // A device without a `devid` entry is shown as id 0.
                    const int id = i < a.devid.size() ? a.devid[i] : 0;
                    AppendEntry(line, id, a.devss[i].load(), a.devst[i].load());
                }
            }
            QXWTraceWrite(__FILE__, __LINE__, __func__, &a.trcp, 0, 2, "CT", "%s", line.c_str());
        } catch (...) {
            // Out of memory while formatting: the line is lost, the states are not.
        }
    }
    // Runs even when formatting threw, so the next call does not report the same change again.
    a.sstat.store(xstat);
    const std::size_t slots = std::min(a.devst.size(), a.devss.size());
    // Copies every slot, not only the reported ones, so single-session mode also keeps `devss` in
    // step.
    for (std::size_t i = 0; i < slots; ++i) a.devss[i].store(a.devst[i].load());
}

}  // namespace qx
