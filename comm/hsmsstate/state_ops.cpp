/*
 * Sets and checks the link and device states. In single-session mode every change goes through
 * ContHSMSSetupDStat, which gives all device states and `xstat` one value. In multi-session mode
 * one device changes and SummariseDeviceStates derives `xstat` from the configured devices. Each
 * change ends in Publish: mirror into the application's block, status line, then engine notify.
 */
#include <algorithm>
#include <cstddef>

#include "comm/block/link_state.h"
#include "comm/enginecore/engine_side.h"
#include "comm/hsmsstate/hsms_state.h"
#include "util/base/result.h"

namespace qx {
namespace {

// `ndev` clamped to 0..devst.size(); e.g. ndev 3 with 8 slots gives 3, ndev -1 gives 0.
std::size_t DeviceCount(const acb& a) noexcept {
    return std::min(static_cast<std::size_t>(std::max(a.ndev, 0)), a.devst.size());
}

// Checked against the `devst` size, not `ndev`, so a slot past the configured devices still counts
// as valid.
bool ValidPos(const acb& a, int pos) noexcept {
    return pos >= 0 && static_cast<std::size_t>(pos) < a.devst.size();
}

void Publish(acb& a) noexcept {
    MirrorStates(a);
    ReportStatusChange(a);
    // The control loop starts the link test and picks its timeout scan by state.
    EngineNotify(a);
}

// An invalid pos skips the store, but `xstat` is still re-summarised and published.
void SetDevice(acb& a, int pos, int value, int success_value) noexcept {
    if (ValidPos(a, pos))
        a.devst[static_cast<std::size_t>(pos)].store(static_cast<std::uint8_t>(value));
    // Multi-session: `xstat` summarises the configured devices.
    SummariseDeviceStates(a, DeviceCount(a), success_value);
    Publish(a);
}

// No bounds check here; every caller tests ValidPos first.
int StateOf(const acb& a, int pos) noexcept {
    return a.devst[static_cast<std::size_t>(pos)].load();
}

}  // namespace
}  // namespace qx

using namespace qx;

void ContHSMSSetupDStat(acb& a, int value) noexcept {
    for (auto& d : a.devst) d.store(static_cast<std::uint8_t>(value));
    a.xstat.store(value);
    Publish(a);
}

void SendHSMSSetupXStat(acb& a, int /*request*/, int pos, int outcome, int ok_value,
                        int fail_value) noexcept {
    const int value = outcome < 0 ? fail_value : ok_value;
    if (!HsmsMultiSession(a)) {
        ContHSMSSetupDStat(a, value);
        return;
    }
    // The summary gets ok_value even when the device took fail_value.
    SetDevice(a, pos, value, ok_value);
}

int RecvHSMSSetupXStat(acb& a, int /*request*/, int pos, int required, int new_state) noexcept {
    if (!HsmsMultiSession(a)) {
        // Single session: the required state is compared with `xstat`.
        if (required >= 1 && a.xstat.load() != required) return kWrongState;
        ContHSMSSetupDStat(a, new_state);
        return kOk;
    }
    // Without a required state pos is not checked; SetDevice then ignores an invalid one.
    if (required >= 1) {
        if (!ValidPos(a, pos)) return kUnknownDevice;
        if (StateOf(a, pos) != required) return kWrongState;
    }
    SetDevice(a, pos, new_state, new_state);
    return kOk;
}

int RecvHSMSCheckXStat(const acb& a, int /*request*/, int pos, int reference, int if_below,
                       int if_above) noexcept {
    int state = a.xstat.load();
    if (HsmsMultiSession(a)) {
        // 4 is returned whatever if_below and if_above are.
        if (!ValidPos(a, pos)) return 4;
        state = StateOf(a, pos);
    }
    // E.g. state 2 against reference 3 gives if_below.
    if (state < reference) return if_below;
    if (state > reference) return if_above;
    return 0;
}

int SendHSMSCheckXStat(const acb& a, const QdtHead& request, int pos, int lowest,
                       int highest) noexcept {
    // The mode bit skips the device check as well as the state check.
    if ((request.mode & kQdtModeNoStateCheck) != 0) return kOk;
    int state = a.xstat.load();
    if (HsmsMultiSession(a)) {
        if (!ValidPos(a, pos)) return kUnknownDevice;
        state = StateOf(a, pos);
    }
    // Inclusive range: lowest 1, highest 3 accepts 1, 2 and 3.
    return state < lowest || state > highest ? kWrongState : kOk;
}

int HSMSCheckTerminate(const acb& a) noexcept {
    // With ndev 0 or less every `devst` slot is scanned.
    const std::size_t n = a.ndev > 0 ? DeviceCount(a) : a.devst.size();
    for (std::size_t i = 0; i < n; ++i) {
        const int s = a.devst[i].load();
        if (s == kSelecting || s == kSelected) return 0;
    }
    // `xstat` decides only when no device slot was scanned.
    if (n == 0) {
        const int s = a.xstat.load();
        if (s == kSelecting || s == kSelected) return 0;
    }
    return 1;
}
