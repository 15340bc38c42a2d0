/*
 * Walks a caller-owned SECS-II body item by item. QXSMssgGetInit resets the context, sizes its
 * value buffer, may take the connection's message-access lock and may name the message.
 * QXSMssgGetItem and WalkItem read the item at ctx.position, copy its values out and advance the
 * position. QXSMssgGetEnd frees the heap block, clears the naming, releases a lock this context
 * took and closes the context. Every failure after the magic check leaves its code in xerr, and
 * xeps records the step it happened in.
 */
#include <algorithm>
#include <climits>
#include <cstring>

#include "comm/mssg/list_nesting.h"
#include "comm/mssg/mssg.h"
#include "util/base/result.h"

namespace qx {
namespace {

// Step codes stored in xeps, so after a failure the caller can tell which stage was reached.
enum GetStep : std::int32_t {
    kStepInit = 800,
    kStepNaming = 805,
    kStepRead = 810,
    kStepCopy = 820,
    kStepEnd = 890,
};

// Records the code as the context's last error and hands it back, so callers can write return
// Fail(...).
int Fail(MssgGetContext& ctx, int code) noexcept {
    ctx.xerr = code;
    return code;
}

// Callers reject a null body unless ctx.total is 0, so the span never covers bytes that are not
// there.
std::span<const std::uint8_t> BodyOf(const MssgGetContext& ctx, const void* body) noexcept {
    return {static_cast<const std::uint8_t*>(body), static_cast<std::size_t>(ctx.total)};
}

// A negative result from the connection clears any partly filled naming, so readers see no match
// rather than stale names. The name copy is cut to nameSize - 1 bytes and terminated; for example,
// a 7-character name with nameSize 4 keeps 3 characters.
void NameWalkedMessage(MssgGetContext& ctx, int flags, const void* body, const SecsHeader* head,
                       char* name, int nameSize) noexcept {
    ctx.xeps = kStepNaming;
    MssgNameRequest request;
    request.tableSet = (flags & kMssgSecondTables) ? 1 : 0;
    request.flags = flags;
    request.body = BodyOf(ctx, body);
    // Stream() drops the W-bit: stream byte 0x81 with function 13 gives 1 * 256 + 13 = 269.
    request.sfKey = head ? head->Stream() * 256 + head->Function() : 0;
    if (ctx.conn->NameMessage(request, ctx.naming) < 0) {
        ctx.naming.Clear();
    }
    if (name != nullptr && nameSize > 0) {
        const std::size_t n =
            std::min(ctx.naming.name.size(), static_cast<std::size_t>(nameSize - 1));
        std::memcpy(name, ctx.naming.name.data(), n);
        name[n] = '\0';
    }
}

}  // namespace

// Copies into the context's own value buffer, then passes item.unit == 0 and the item count to
// StepListNesting, whose result is returned on success. A closed context returns kNotOpen without
// touching xerr.
int WalkItem(MssgGetContext& ctx, int flags, const std::uint8_t* body, MssgItem& item) noexcept {
    if (ctx.magic != kMssgMagic) {
        return kNotOpen;
    }
    if (body == nullptr && ctx.total > 0) {
        return Fail(ctx, kInvalid);
    }
    ctx.xeps = kStepRead;
    int result = ReadItem(BodyOf(ctx, body), ctx.position, item);
    if (result != kOk) {
        return Fail(ctx, result);
    }
    ctx.xeps = kStepCopy;
    result = CopyItemValues(item, flags, ctx.values.Span());
    // The position moves past the item even when copying failed, so the next call reads the
    // following item.
    ctx.position += item.size;
    const int depth = StepListNesting(ctx, item.unit == 0, item.count);
    return result == kOk ? depth : Fail(ctx, result);
}

}  // namespace qx

int QXSMssgGetInit(qx::MssgGetContext* ctx, int flags, const void* body, int length,
                   qx::MssgConnection* conn, const qx::SecsHeader* head, char* name, int nameSize,
                   int maxSize) noexcept {
    // Emptied first, so every early return leaves a terminated, empty name.
    if (name != nullptr && nameSize > 0) {
        name[0] = '\0';
    }
    if (ctx == nullptr || length < 0 || (body == nullptr && length > 0)) {
        return qx::kInvalid;
    }
    // Magic stays 0 until init succeeds; if the reservation fails, later Item and End calls return
    // kNotOpen.
    ctx->magic = 0;
    ctx->conn = conn;
    ctx->locked = false;
    ctx->total = length;
    ctx->position = 0;
    ctx->depth = 0;
    ctx->counts.fill(0);
    ctx->seen.fill(0);
    ctx->pending = qx::MssgPendingText{};
    ctx->naming.Clear();
    ctx->xeps = qx::kStepInit;
    ctx->xerr = 0;

    // Explicit size wins, then the connection's XMSGSIZE, then 65536; the result is raised to the
    // body length and capped. For example, XMSGSIZE 0 and length 100000 give 65536, then 100000,
    // so Reserve takes a heap block.
    std::int64_t size = 0;
    if (flags & qx::kMssgExplicitSize) {
        size = maxSize;
    } else if (conn != nullptr) {
        size = conn->MaxMessageSize();
    }
    if (size <= 0) {
        size = qx::kMssgDefaultMaxSize;
    }
    ctx->xmsgsize = static_cast<std::int32_t>(
        std::min<std::int64_t>(std::max<std::int64_t>(size, length), INT32_MAX));
    if (ctx->values.Reserve(static_cast<std::size_t>(ctx->xmsgsize)) != qx::kOk) {
        return qx::Fail(*ctx, qx::kNoMemory);
    }
    // The lock is taken only with a connection and neither kMssgConvert nor kMssgExplicitSize;
    // locked makes End release only a lock it took.
    if (conn != nullptr && !(flags & (qx::kMssgConvert | qx::kMssgExplicitSize))) {
        conn->LockMessageAccess(qx::MssgAccessKind::kWalking);
        ctx->locked = true;
    }
    ctx->magic = qx::kMssgMagic;
    // At walk start, kMssgOctal means naming. A failed match does not fail init.
    if ((flags & qx::kMssgOctal) && conn != nullptr) {
        qx::NameWalkedMessage(*ctx, flags, body, head, name, nameSize);
    }
    return qx::kOk;
}

// Unlike WalkItem, copies into the caller's buffer and does not track list nesting. The outputs
// are filled from the item even when ReadItem fails. kNoRecord is returned without setting xerr. A
// null values pointer gives kFull without advancing, so the caller can learn the count and call
// again.
int QXSMssgGetItem(qx::MssgGetContext* ctx, int flags, const void* body, std::uint32_t* itemType,
                   int* unit, int* count, void* values, int size) noexcept {
    if (itemType) *itemType = 0;
    if (unit) *unit = 0;
    if (count) *count = 0;
    if (ctx == nullptr || ctx->magic != qx::kMssgMagic) {
        return qx::kNotOpen;
    }
    if ((body == nullptr && ctx->total > 0) || size < 0) {
        return qx::Fail(*ctx, qx::kInvalid);
    }
    ctx->xeps = qx::kStepRead;
    qx::MssgItem item;
    int result = qx::ReadItem(qx::BodyOf(*ctx, body), ctx->position, item);
    if (itemType) *itemType = item.itemType;
    if (unit) *unit = item.unit;
    if (count) *count = item.count;
    if (result != qx::kOk) {
        return result == qx::kNoRecord ? result : qx::Fail(*ctx, result);
    }
    if (values == nullptr) {
        return qx::Fail(*ctx, qx::kFull);
    }
    ctx->xeps = qx::kStepCopy;
    result = qx::CopyItemValues(item, flags,
                                std::span<std::uint8_t>(static_cast<std::uint8_t*>(values),
                                                        static_cast<std::size_t>(size)));
    ctx->position += item.size;
    return result == qx::kOk ? result : qx::Fail(*ctx, result);
}

// Clearing magic makes a second End return kNotOpen.
int QXSMssgGetEnd(qx::MssgGetContext* ctx) noexcept {
    if (ctx == nullptr || ctx->magic != qx::kMssgMagic) {
        return qx::kNotOpen;
    }
    ctx->xeps = qx::kStepEnd;
    ctx->values.Release();
    ctx->naming.Clear();
    if (ctx->locked) {
        ctx->conn->UnlockMessageAccess(qx::MssgAccessKind::kWalking);
        ctx->locked = false;
    }
    ctx->magic = 0;
    return qx::kOk;
}
