/*
 * Runs the HSMS Deselect exchange in both directions and moves the session state along with it.
 * The send thread writes a Deselect.req and marks the session deselecting; the matching response,
 * read on the receive thread, moves it to connected or back to selected. A received Deselect.req
 * is answered through the send queue. The send thread writes that answer and takes the session out
 * of selected, after which the end-when-none-selected mode may end the connection.
 */
#include "comm/block/modes.h"
#include "comm/hsmsctl/control_request.h"
#include "comm/hsmsctl/hsms_common.h"
#include "comm/hsmsctl/hsms_control.h"
#include "comm/hsmsstate/hsms_state.h"
#include "util/base/result.h"

using namespace qx;

namespace {

bool EndWhenNoneSelected(const acb& a) noexcept {
    return (a.Settings()->secsmode & secsmode::kEndWhenNoneSelected) != 0;
}

}  // namespace

int SendHSMSDeselectReq(acb& a, QdtHead& req) noexcept {
    const int pos = HsmsDeviceIndex(a, req.header);
    // A negative check result is returned as it is, and nothing is entered or written.
    if (const int rc = SendHSMSCheckXStat(a, req, pos, kSelected, kSelected); rc < 0) return rc;
    // The transaction entered here is the one the response's table search closes.
    const SecsHeader h = EnterRequest(a, RequestSession(a, req.header), kSTypeDeselectReq);
    // Deselecting is set before the write, since RecvHSMSDeselectRes only updates a session that
    // is deselecting and the response may be read before this thread runs on.
    SendHSMSSetupXStat(a, req.req, pos, kOk, kDeselecting, kDeselecting);
    const int rc = WriteControl(a, h);
    if (rc < 0) {
        // A failed write puts the session back to selected and drops the transaction, so no late
        // reply or timeout can match it.
        SendHSMSSetupXStat(a, req.req, pos, rc, kSelected, kSelected);
        DropRequest(a, h);
    }
    return rc;
}

int RecvHSMSDeselectRes(acb& a, QdtHead& rec, int /*len*/) noexcept {
    const int pos = HsmsDeviceIndex(a, rec.header);
    // Byte 3 carries the status: 0 moves the session to connected, while busy (2) or any other
    // code leaves it selected.
    const int status = rec.header.function;
    const int next = status == kDeselectOk ? kConnected : kSelected;
    if (const int rc = RecvHSMSSetupXStat(a, rec.req, pos, kDeselecting, next); rc < 0) return rc;
    if (status == kDeselectOk) {
        if (const int put = PutReceiveEvent(a, kEvtDeselected, 0); put < 0) return put;
    }
    // With SECSMODE end-when-none-selected set, HSMSCheckTerminate decides the result, so the
    // connection may end once no session is selected.
    return EndWhenNoneSelected(a) ? HSMSCheckTerminate(a) : kOk;
}

int RecvHSMSDeselectReq(acb& a, QdtHead& rec, int /*len*/) noexcept {
    const int pos = HsmsDeviceIndex(a, rec.header);
    // Only kDeselectOk changes the state; the other codes just travel in the response.
    const int status =
        RecvHSMSCheckXStat(a, rec.req, pos, kSelected, kDeselectNotSelected, kDeselectBusy);
    // As for Select.req: deselecting before the response can be written.
    const bool deselecting = status == kDeselectOk &&
                             RecvHSMSSetupXStat(a, rec.req, pos, kSelected, kDeselecting) == kOk;
    // The receive thread never writes the socket: the response goes to the send thread as a queued
    // request with the status in `rtn`.
    const int rc = PutSendRequest(a, kReqDeselectRsp, status, rec.header);
    if (rc < 0) {
        // No response will leave, so the session is put back to selected.
        if (deselecting) (void)RecvHSMSSetupXStat(a, rec.req, pos, kDeselecting, kSelected);
        return rc;
    }
    return kOk;
}

int SendHSMSDeselectRes(acb& a, QdtHead& req) noexcept {
    const int pos = HsmsDeviceIndex(a, req.header);
    // Low byte of `rtn`, set by RecvHSMSDeselectReq.
    const int status = req.rtn & 0xFF;
    const SecsHeader h =
        ControlHeader(a, req.header.device, 0, status, kSTypeDeselectRsp, req.header.SystemBytes());
    // Statuses 0 and 1 count as success; busy (2) and unknown device (4) give kWrongState.
    const int outcome = status <= kDeselectNotSelected ? kOk : kWrongState;
    // Not selected before the response leaves, as for Select.rsp: a peer
    // that selects again the moment it reads the response must not be told
    // "already active" by a link that is about to leave the selected state.
    const bool early = status == kDeselectOk && SessionState(a, pos) == kDeselecting;
    if (early) SendHSMSSetupXStat(a, req.req, pos, kOk, kConnected, kSelected);
    const int rc = WriteControl(a, h);
    if (rc < 0) {
        SendHSMSSetupXStat(a, req.req, pos, rc, kSelected, kSelected);
        return rc;
    }
    if (!early) SendHSMSSetupXStat(a, req.req, pos, outcome, kConnected, kSelected);
    if (status == kDeselectOk) {
        if (const int put = PutReceiveEvent(a, kEvtDeselected, 0); put < 0) return put;
    }
    return EndWhenNoneSelected(a) ? HSMSCheckTerminate(a) : outcome;
}
