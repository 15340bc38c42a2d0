#include "comm/api/state_follow.h"

#include "comm/block/link_state.h"
#include "comm/block/modes.h"
#include "comm/params/qxslib.h"

namespace qx {
namespace {

// Codes of the notifications that move a state.
constexpr int kNoteDisconnected = -999;
constexpr int kNoteDeselected = -998;
constexpr int kNoteSeparated = -996;
constexpr int kNoteSelected = -992;
// These follow -(req + 900): -991 is req 91 and -999 is req 99.
constexpr int kNoteConnected = -991;

}  // namespace

void FollowNotification(acb& a, int code, int devid, int rtn) noexcept {
    // The index is looked up for every code, including link-wide ones, and is passed on unchecked.
    const int i = QXSLibDeviceIndex(&a, devid);
    switch (code) {
        case kNoteDisconnected:
            SetLinkState(a, kNotConnected);
            break;
        case kNoteDeselected:
            SetDeviceState(a, i, kConnected);
            break;
        case kNoteSeparated:
            // In multi-session mode, a separation with a result other than 1 deselects only that
            // device. Otherwise, including single session, the whole link drops.
            if (IsMultiSession(a) && rtn != 1) {
                DeselectDevice(a, i);
            } else {
                SetLinkState(a, kNotConnected);
            }
            break;
        case kNoteSelected:
            SetDeviceState(a, i, kSelected);
            break;
        case kNoteConnected:
            // A SECS-I line is ready as soon as its peer (or device) is there.
            if (a.xstat.load() == kNotConnected) {
                SetLinkState(
                    a, (a.Settings()->secsmode & secsmode::kHsms) != 0 ? kConnected : kSelected);
            }
            break;
        default:
            break;
    }
}

void CommHSMSCheckSendResult(acb& a, int request, int devid, int rtn) noexcept {
    if ((a.Settings()->secsmode & secsmode::kHsms) == 0) return;
    const bool multi = IsMultiSession(a);
    const int i = QXSLibDeviceIndex(&a, devid);
    // Only select (2) and deselect (8) have a target state to check; every other request goes
    // straight to the switch.
    const int target = request == 2 ? kSelected : request == 8 ? kConnected : -1;
    if (target >= 0) {
        // Single session compares the link state. Multi-session compares the device's entry, and
        // an index out of range gives -1, which matches no target.
        const int now = !multi ? a.xstat.load()
                        : (i >= 0 && static_cast<std::size_t>(i) < a.devst.size())
                            ? a.devst[static_cast<std::size_t>(i)].load()
                            : -1;
        if (now == target) return;
    }
    switch (request) {
        case 1:
            // A connect result of 0 or more counts as connected; a negative one drops the link.
            SetLinkState(a, rtn >= 0 ? kConnected : kNotConnected);
            break;
        case 2:
            SetDeviceState(a, i, kSelecting);
            break;
        case 8:
            SetDeviceState(a, i, kDeselecting);
            break;
        case 9:
            SetLinkState(a, kNotConnected);
            break;
        case 6:
            if (multi && rtn != 1) {
                DeselectDevice(a, i);
            } else {
                SetLinkState(a, kNotConnected);
            }
            break;
        default:
            break;
    }
}

}  // namespace qx
