#include "comm/hsmsctl/control_request.h"

#include "comm/block/modes.h"
#include "comm/hsmsctl/hsms_common.h"
#include "comm/transact/transact.h"

namespace qx {

std::uint16_t RequestSession(const acb& a, const SecsHeader& request) noexcept {
    const std::uint32_t with_id = secsmode::kControlDeviceId | secsmode::kMultiSession;
    return (a.Settings()->secsmode & with_id) != 0 ? request.device : kControlSession;
}

SecsHeader EnterRequest(acb& a, std::uint16_t session, int stype) noexcept {
    SecsHeader h = ControlHeader(a, session, RequestByte2(a), 0, stype, 0);
    // Without the process lock neither step runs; the request then goes out
    // unrecorded, as one whose entry did not fit would.
    (void)NewSystemBytes(a, h, a.Settings()->srcid1);
    (void)TXAdd(a, h);
    return h;
}

void DropRequest(acb& a, const SecsHeader& head) noexcept {
    SecsHeader reply = head;
    reply.byte5 = static_cast<std::uint8_t>(head.byte5 + 1);
    (void)SearchDel(a, reply, false, {});
}

}  // namespace qx
