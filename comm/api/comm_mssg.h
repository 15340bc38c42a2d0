// Message building and walking on a block: the item codec with the block's
// message-access lock, XMSGSIZE and definitions (for naming walked messages).
#pragma once

#include "comm/block/acb_types.h"
#include "comm/mssg/mssg.h"

// Starts building a body on block `a`. Returns 0, -9 block not open, or as QXSMssgPutInit.
[[nodiscard]] int QXSCommPutInit(qx::acb* a, qx::MssgPutContext* ctx, int flags, void* body,
                                 int capacity) noexcept;
// Starts walking a body received on block `a`; `head` (host order) and `name`
// serve naming as in QXSMssgGetInit. Returns 0, -9 block not open, or as QXSMssgGetInit.
[[nodiscard]] int QXSCommGetInit(qx::acb* a, qx::MssgGetContext* ctx, int flags, const void* body,
                                 int length, const void* head, char* name, int name_size) noexcept;
