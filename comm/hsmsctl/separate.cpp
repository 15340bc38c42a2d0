/*
 * Separate in both directions. In single-session mode a Separate ends the whole connection, with
 * result 1. In multi-session mode only one device goes back to connected, unless whole-connection
 * separation is set, and a separated event is posted.
 */
#include "comm/block/modes.h"
#include "comm/hsmsctl/hsms_common.h"
#include "comm/hsmsctl/hsms_control.h"
#include "comm/hsmsstate/hsms_state.h"
#include "comm/transact/transact.h"
#include "util/base/result.h"

using namespace qx;

namespace {

// A multi-session link sends the device id only when SECSMODE asks for it and does not separate
// the whole connection; otherwise it sends 0xFFFF.
std::uint16_t SeparateSession(const acb& a, const SecsHeader& request) noexcept {
    const auto cfg = a.Settings();
    const bool with_id = (cfg->secsmode & secsmode::kControlDeviceId) != 0;
    if (HsmsMultiSession(a)) {
        const bool whole = (cfg->secsmode & secsmode::kSeparateWhole) != 0;
        return with_id && !whole ? request.device : kControlSession;
    }
    return with_id ? request.device : kControlSession;
}

// Multi-session: result of separating one device.
int SeparatedResult(const acb& a, int pos) noexcept {
    const auto cfg = a.Settings();
    // Result 1 makes the caller end the connection.
    if (cfg->secsmode & secsmode::kSeparateWhole) return 1;
    if (pos < 0) return kUnknownDevice;
    if (cfg->secsmode & secsmode::kEndWhenNoneSelected) return HSMSCheckTerminate(a);
    return kOk;
}

}  // namespace

int SendHSMSSeparateReq(acb& a, QdtHead& req) noexcept {
    const int pos = HsmsDeviceIndex(a, req.header);
    if (const int rc = SendHSMSCheckXStat(a, req, pos, kConnected, kDeselecting); rc < 0) {
        return rc;
    }
    SecsHeader h = ControlHeader(a, SeparateSession(a, req.header), 0, 0, kSTypeSeparateReq, 0);
    // The separation stands whether or not the peer could be told.
    if (NewSystemBytes(a, h, a.Settings()->srcid1) == kOk) (void)WriteControl(a, h);
    // Single session: the connection ends; no state change or event is needed here.
    if (!HsmsMultiSession(a)) return 1;
    SendHSMSSetupXStat(a, req.req, pos, kOk, kConnected, kConnected);
    const int result = SeparatedResult(a, pos);
    (void)PutReceiveEvent(a, kEvtSeparated, result);
    return result;
}

int RecvHSMSSeparateReq(acb& a, QdtHead& rec, int /*len*/) noexcept {
    // A Separate with no connection is refused before any state changes.
    if (a.xstat.load() == kNotConnected) return kWrongState;
    if (!HsmsMultiSession(a)) return 1;
    const int pos = HsmsDeviceIndex(a, rec.header);
    (void)RecvHSMSSetupXStat(a, rec.req, pos, 0, kConnected);
    const int result = SeparatedResult(a, pos);
    // An unknown device gets no event here, although the sending side posts one.
    if (result == kUnknownDevice) return result;
    (void)PutReceiveEvent(a, kEvtSeparated, result);
    return result;
}
