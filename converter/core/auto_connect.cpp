// Keeps an active HSMS link connected and selected: HSMS-SS as one link,
// HSMS-GS one session per configured device id.
#include <algorithm>

#include "comm/api/device_view.h"
#include "comm/api/link_status.h"
#include "comm/api/process_lock.h"
#include "comm/block/modes.h"
#include "converter/core/conv_state.h"
#include "util/base/clock.h"
#include "util/base/result.h"

namespace qx::conv {
namespace {

inline constexpr int kCycleMs = 500;

std::int64_t NowSeconds() {
    return MonotonicMs() / 1000;
}

bool Running(int link) {
    return Engine().run[link].load() == kAutoRunning;
}

bool WantsSelect(int previous) {
    return previous == kNotConnected || previous == kSelected || previous == kDeselecting;
}

// One control request under the link's process lock; false when the thread must leave.
bool Request(acb* a, int link, int mode, int devid, std::int64_t* result = nullptr) {
    ProcessLockHold lock(a);
    if (!Running(link)) return false;
    if (!lock.Held()) {
        // The block is closing: the request is not made, the cycle goes on.
        if (result != nullptr) *result = kFailed;
        return true;
    }
    const auto rc = QXSCommSendEx(a, mode, devid, 0, 0, nullptr, 0, nullptr, nullptr);
    if (result != nullptr) *result = rc;
    return true;
}

const char* StateText(int state);

// A link just connected is selected at once, not a cycle later: primaries
// relayed meanwhile wait for the selection. Reports the connection first.
void SelectAfterConnect(acb* a, int link, int devid) {
    const bool multi = (SettingsNow(a)->secsmode & secsmode::kMultiSession) != 0;
    if ((multi ? QXSCommGetDevStatus(a, devid) : QXSCommGetStatus(a)) != kConnected) return;
    PrintText(link ? 0x80 : 0, StateText(kConnected));
    (void)Request(a, link, kSendSelect, devid);
}

void HsmsSsCycle(acb* a, int link, int current, int previous) {
    bool connected = false;
    {
        ProcessLockHold lock(a);
        if (!Running(link)) return;
        if (!lock.Held()) {
            // No request without the lock; the next cycle tries again.
        } else if (current == kNotConnected) {
            connected = QXSCommSendEx(a, kSendConnect, 0, 0, 0, nullptr, 0, nullptr, nullptr) >= 0;
        } else if (current == kConnected && WantsSelect(previous)) {
            QXSCommSendEx(a, kSendSelect, 0, 0, 0, nullptr, 0, nullptr, nullptr);
        }
    }
    if (connected) SelectAfterConnect(a, link, 0);
    SleepWhileRunning(link, kCycleMs);
}

// One pass over the configured devices, in the order of DEVID. The device
// list is read once per pass; each state is read when its turn comes.
void HsmsGsPass(acb* a, int link) {
    std::vector<std::int64_t>& devtm = Engine().autotimes[link].devtm;
    LinkStatus status;
    if (QXSCommGetLinkStatus(a, &status) < 0 || status.devices.empty() || devtm.empty()) return;
    const int n =
        std::min<int>(static_cast<int>(status.devices.size()), static_cast<int>(devtm.size()));
    for (int i = 0; i < n && Running(link); ++i) {
        const int devid = status.devices[static_cast<std::size_t>(i)].first;
        const int state = QXSCommGetDevStatus(a, devid);
        // The view the library zeroes when the link drops: a device seen
        // again after that comes from "not connected".
        const int before = QXSCommSwapDevView(a, i, state < 0 ? 0 : state);
        if (before < 0) return;
        if (state == kNotConnected) {
            std::int64_t rc = 0;
            if (!Request(a, link, kSendConnect, devid, &rc)) return;
            if (rc >= 0) SelectAfterConnect(a, link, devid);
        } else if (state == kConnected && WantsSelect(before)) {
            if (!Request(a, link, kSendSelect, devid)) return;
        }
        if (!SleepWhileRunning(link, kCycleMs)) return;

        std::int64_t& deadline = devtm[static_cast<std::size_t>(i)];
        if ((state == kConnected && before == kConnected) ||
            (state == kSelecting && before == kSelecting)) {
            if (deadline == 0) {
                deadline = NowSeconds() + 2 * static_cast<std::int64_t>(SettingsNow(a)->t5);
            } else if (NowSeconds() > deadline) {
                deadline = 0;
                std::int64_t rc = 0;
                // Bit 0x0002 has no effect on a control request.
                if (!Request(a, link, kSendSelect | kSendSameHeader, devid, &rc)) return;
                // The library drops the states unless its engine keeps them.
                if (rc < 0 && CommDropLinkStates(a) > 0) return;
                if (!SleepWhileRunning(link, kCycleMs)) return;
            }
        } else {
            deadline = 0;
        }
    }
}

const char* StateText(int state) {
    switch (state) {
        case kConnected:
            return "HSMS Connected";
        case kSelecting:
            return "HSMS Selecting now";
        case kSelected:
            return "HSMS Selected";
        case kDeselecting:
            return "HSMS Diselecting now";
        default:
            return nullptr;
    }
}

}  // namespace
}  // namespace qx::conv

int QXSConvAutoConnect(int link) noexcept {
    using namespace qx::conv;
    if (link != 0 && link != 1) return qx::kInvalid;
    EngineState& e = Engine();
    qx::acb* a = e.link[link].get();
    std::int64_t& udnctm = e.autotimes[link].udnctm;
    const int pane = link ? 0x81 : 0x01;
    QXSConvPrint(pane, "Auto connect thread (%d) START\n", link);
    if (SleepWhileRunning(link, kCycleMs)) {
        udnctm = 1;
        int current = -1;
        while (SleepWhileRunning(link, kCycleMs)) {
            const int previous = current;
            current = QXSCommGetStatus(a);
            const auto cfg = SettingsNow(a);
            if (current == qx::kNotConnected && (cfg->secsmode & qx::secsmode::kConnectSpacing)) {
                if (udnctm == 0) udnctm = NowSeconds() + cfg->t5;
                if (NowSeconds() < udnctm) continue;
                udnctm = 0;
            }
            if (cfg->secsmode & qx::secsmode::kMultiSession) {
                HsmsGsPass(a, link);
            } else {
                HsmsSsCycle(a, link, current, previous);
            }
            if (!Running(link)) break;
            if (current > 0 && current != previous) {
                if (const char* text = StateText(current)) PrintText(pane & 0x80, text);
            }
        }
    }
    SetRunState(link, kAutoStopped);
    QXSConvPrint(pane, "Auto connect thread (%d) STOP\n", link);
    return 0;
}
