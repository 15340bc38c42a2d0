/*
 * Writes a Reject.req for a header queued by the receive side. A received Reject.req becomes an
 * event for the application, with the rejected header attached.
 */
#include "comm/hsmsctl/hsms_common.h"
#include "comm/hsmsctl/hsms_control.h"
#include "util/base/result.h"

using namespace qx;

int SendHSMSRejectReq(acb& a, QdtHead& req) noexcept {
    const int reason = req.rtn & 0xFF;
    const SecsHeader& rejected = req.header;
    // Byte 2 names what was refused: the PType for a PType reject, else the SType.
    const int type = reason == kRejectPType ? rejected.PType() : rejected.SType();
    const SecsHeader h =
        ControlHeader(a, rejected.device, type, reason, kSTypeRejectReq, rejected.SystemBytes());
    return WriteControl(a, h);
}

int RecvHSMSRejectReq(acb& a, QdtHead& rec, int /*len*/) noexcept {
    const int rc = PutReceiveEvent(a, kEvtRejected, 0, &rec.header);
    return rc < 0 ? rc : kOk;
}
