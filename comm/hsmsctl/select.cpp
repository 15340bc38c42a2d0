#include "comm/block/modes.h"
#include "comm/hsmsctl/control_request.h"
#include "comm/hsmsctl/hsms_common.h"
#include "comm/hsmsctl/hsms_control.h"
#include "comm/hsmsstate/hsms_state.h"
#include "util/base/result.h"

using namespace qx;

namespace {

// A Select.rsp is acted on only where this side initiates selects.
bool InitiatesSelect(const acb& a) noexcept {
    return HsmsMultiSession(a) || (a.Settings()->secsmode & secsmode::kActive) != 0;
}

}  // namespace

int SendHSMSSelectReq(acb& a, QdtHead& req) noexcept {
    const int pos = HsmsDeviceIndex(a, req.header);
    if (const int rc = SendHSMSCheckXStat(a, req, pos, kConnected, kConnected); rc < 0) return rc;
    const SecsHeader h = EnterRequest(a, RequestSession(a, req.header), kSTypeSelectReq);
    SendHSMSSetupXStat(a, req.req, pos, kOk, kSelecting, kSelecting);
    const int rc = WriteControl(a, h);
    if (rc < 0) {
        SendHSMSSetupXStat(a, req.req, pos, rc, kConnected, kConnected);
        DropRequest(a, h);
    }
    return rc;
}

int RecvHSMSSelectRes(acb& a, QdtHead& rec, int /*len*/) noexcept {
    const int pos = HsmsDeviceIndex(a, rec.header);
    if (SessionState(a, pos) != kSelecting) return kWrongState;
    if (!InitiatesSelect(a)) return kOk;
    const int status = rec.header.function;
    const bool ok = status == kSelectOk || status == kSelectAlreadyActive ||
                    (HsmsMultiSession(a) && status == kSelectAcceptedMulti);
    if (!ok) {
        (void)RecvHSMSSetupXStat(a, rec.req, pos, 0, kConnected);
        return kOk;
    }
    (void)RecvHSMSSetupXStat(a, rec.req, pos, 0, kSelected);
    const int rc = PutReceiveEvent(a, kEvtSelected, status);
    return rc < 0 ? rc : kOk;
}

int RecvHSMSSelectReq(acb& a, QdtHead& rec, int /*len*/) noexcept {
    const int pos = HsmsDeviceIndex(a, rec.header);
    const int status =
        RecvHSMSCheckXStat(a, rec.req, pos, kConnected, kSelectNotReady, kSelectAlreadyActive);
    // Selecting before the response is queued: the send thread may write it
    // (and move on to selected) before this thread could change the state.
    const bool selecting =
        status == kSelectOk && RecvHSMSSetupXStat(a, rec.req, pos, kConnected, kSelecting) == kOk;
    const int rc = PutSendRequest(a, kReqSelectRsp, status, rec.header);
    if (rc < 0) {
        if (selecting) (void)RecvHSMSSetupXStat(a, rec.req, pos, kSelecting, kConnected);
        return rc;
    }
    return kOk;
}

int SendHSMSSelectRes(acb& a, QdtHead& req) noexcept {
    const int pos = HsmsDeviceIndex(a, req.header);
    const int status = req.rtn & 0xFF;
    const SecsHeader h =
        ControlHeader(a, req.header.device, 0, status, kSTypeSelectRsp, req.header.SystemBytes());
    const int outcome = status <= kSelectAlreadyActive ? kOk : kWrongState;
    // Selected before the response leaves: the peer may send data the moment
    // it reads the response, and the receive thread must not find the link
    // still selecting and refuse that data. Our own data cannot overtake the
    // response: it is written under the same send gate.
    const int before = SessionState(a, pos);
    const bool early = outcome == kOk && (before == kSelecting || before == kSelected);
    if (early) SendHSMSSetupXStat(a, req.req, pos, kOk, kSelected, kConnected);
    const int rc = WriteControl(a, h);
    if (rc < 0) {
        SendHSMSSetupXStat(a, req.req, pos, rc, kConnected, kConnected);
        return rc;
    }
    if (!early) SendHSMSSetupXStat(a, req.req, pos, outcome, kSelected, kConnected);
    if (status == kSelectOk) {
        if (const int put = PutReceiveEvent(a, kEvtSelected, 0); put < 0) return put;
    }
    return outcome;
}
