// How the application side mirrors the link and device states from what the
// engine reports: notifications taken from the receive queue and the results
// of control requests. Both go through the setters of comm/block/link_state.h,
// which leave the states to an in-process engine opened with kOpenInProcess.
#pragma once

#include "comm/block/acb.h"

namespace qx {

// Follows a notification result -(req + 900) about device `devid`; `rtn` is
// the record's result field.
void FollowNotification(acb& a, int code, int devid, int rtn) noexcept;

// After the result of control request `request` (1 connect, 2 select, 6
// separated, 7 reject, 8 deselect, 9 separate) for `devid` with result field
// `rtn`. HSMS only; nothing when the target state is already there.
void CommHSMSCheckSendResult(acb& a, int request, int devid, int rtn) noexcept;

}  // namespace qx
