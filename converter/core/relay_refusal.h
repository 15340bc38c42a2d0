// What the relay does for a message that the other link refused: the
// originator of a primary that waits for a reply learns it at once.
#pragma once

#include "comm/api/qxscomm.h"

namespace qx::conv {

// Link `a` received `r`, and forwarding it failed with `code`. For -7 (longer
// than the other link's XMSGSIZE) a W primary's originator gets S9F11 on
// link a, which is shown on a's pane; never for stream 9, not with DEVMODE
// 0x400 on link a (as for a message too long on the wire).
void AnswerRefusal(int a, const qx::cdt& r, int code) noexcept;

}  // namespace qx::conv
