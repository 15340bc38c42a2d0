/*
 * Binds the message item codec to an open block: both Init calls check the block and its
 * application side, then hand the block's connection to the QXSMssg Init call for the context to
 * use.
 */
#include "comm/api/comm_mssg.h"

#include <cstring>

#include "comm/api/app_side.h"
#include "util/base/result.h"

int QXSCommPutInit(qx::acb* a, qx::MssgPutContext* ctx, int flags, void* body,
                   int capacity) noexcept {
    if (a == nullptr || ctx == nullptr) return qx::kInvalid;
    if (!a->IsOpen() || !a->app) return qx::kNotOpen;
    return QXSMssgPutInit(ctx, flags, body, capacity, &a->app->conn);
}

int QXSCommGetInit(qx::acb* a, qx::MssgGetContext* ctx, int flags, const void* body, int length,
                   const void* head, char* name, int name_size) noexcept {
    if (a == nullptr || ctx == nullptr) return qx::kInvalid;
    if (!a->IsOpen() || !a->app) return qx::kNotOpen;
    qx::SecsHeader h{};
    // The header is copied into a local SecsHeader, so head may be any byte buffer; a null head
    // passes null.
    if (head != nullptr) std::memcpy(&h, head, sizeof h);
    return QXSMssgGetInit(ctx, flags, body, length, &a->app->conn, head != nullptr ? &h : nullptr,
                          name, name_size);
}
