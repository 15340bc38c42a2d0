/*
 * Linktest in both directions. A send opens a transaction on the control session and records when
 * the link was last tested. A received request is answered through the send queue, and the answer
 * echoes the request's system bytes.
 */
#include "comm/hsmsctl/control_request.h"
#include "comm/hsmsctl/hsms_common.h"
#include "comm/hsmsctl/hsms_control.h"
#include "comm/transact/transact.h"
#include "util/base/result.h"

using namespace qx;

int SendHSMSLinkTestReq(acb& a, QdtHead& /*req*/) noexcept {
    const SecsHeader h = EnterRequest(a, kControlSession, kSTypeLinktestReq);
    const int rc = WriteControl(a, h);
    if (rc < 0) {
        // The transaction is dropped so that no timeout strikes for a request that never left.
        DropRequest(a, h);
        return rc;
    }
    // Only a successful write counts as a link test.
    SetLastLinkTest(a, TickMs());
    return kOk;
}

int RecvHSMSLinkTestReq(acb& a, QdtHead& rec, int /*len*/) noexcept {
    const int rc = PutSendRequest(a, kReqLinktestRsp, 0, rec.header);
    return rc < 0 ? rc : kOk;
}

int SendHSMSLinkTestRes(acb& a, QdtHead& req) noexcept {
    const SecsHeader h =
        ControlHeader(a, req.header.device, 0, 0, kSTypeLinktestRsp, req.header.SystemBytes());
    return WriteControl(a, h);
}

// The reply closed its transaction in the table search; nothing else to do.
int RecvHSMSLinkTestRes(acb& /*a*/, QdtHead& /*rec*/, int /*len*/) noexcept {
    return kOk;
}
