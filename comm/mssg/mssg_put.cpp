/*
 * Appends SECS-II items to a caller-owned body buffer. QXSMssgPutInit resets the context, resolves
 * the maximum size and may take the connection's message-access lock. PutItem checks the format,
 * prepares any text and settles the element count. It then writes the format byte, big-endian
 * length bytes, an optional charset and the data at ctx.length. An item that does not fit writes
 * nothing. QXSMssgPutEnd releases a lock this context took, closes the context and returns the
 * body length.
 */
#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "comm/mssg/byte_order.h"
#include "comm/mssg/mssg.h"
#include "comm/mssg/scratch_buffer.h"
#include "util/base/code.h"
#include "util/base/result.h"
#include "util/base/text.h"

namespace qx {
namespace {

// Step codes kept in xeps so a failure shows which stage was reached.
enum PutStep : std::int32_t {
    kStepCheck = 710,
    kStepValues = 712,
    kStepSize = 713,
    kStepWrite = 714,
    kStepEnd = 790,
};

// Stores the code as xerr and returns it, letting callers write return Fail(...).
int Fail(MssgPutContext& ctx, int code) noexcept {
    ctx.xerr = code;
    return code;
}

// An explicit flag with size 0 falls back to 65536. A capacity of 200000 then raises the result to
// 200000. The result never exceeds INT32_MAX.
std::int32_t ResolveMaxSize(int flags, const MssgConnection* conn, int explicitSize,
                            std::int64_t capacity) noexcept {
    std::int64_t size = 0;
    if (flags & kMssgExplicitSize) {
        size = explicitSize;
    } else if (conn != nullptr) {
        size = conn->MaxMessageSize();
    }
    if (size <= 0) {
        size = kMssgDefaultMaxSize;
    }
    return static_cast<std::int32_t>(std::min<std::int64_t>(std::max(size, capacity), INT32_MAX));
}

// The text value after 022 conversion and escape resolution; views into `work` buffers.
struct TextValue {
    // Points into the caller's values or into the converted or unescaped buffer, so it is valid
    // only while the ScratchBuffers passed in are alive.
    std::string_view text;
    int error = kOk;
};

// A null values pointer is treated as empty text. 022 conversion runs only for kText2 with
// kMssgConvert and a convertible charset, and works in place. Octal unescaping goes into the
// second buffer. Each step's return value becomes the new length.
TextValue PrepareText(int flags, FormatCode format, std::uint16_t charset, const void* values,
                      ScratchBuffer& converted, ScratchBuffer& unescaped) noexcept {
    const char* text = values ? static_cast<const char*>(values) : "";
    std::size_t len = std::strlen(text);
    if (format == FormatCode::kText2 && (flags & kMssgConvert) && IsConvertibleCharset(charset)) {
        // Room for 4 * len + 1 bytes; the bound keeps that within int. For example, len 1000 needs
        // 4001 bytes and fits the stack array, while len 1100 needs 4401 and goes to the heap.
        if (len > (INT_MAX - 1) / 4 || !converted.Resize(4 * len + 1)) {
            return {{}, len > (INT_MAX - 1) / 4 ? kInvalid : kNoMemory};
        }
        std::memcpy(converted.data(), text, len + 1);
        len = static_cast<std::size_t>(
            QXWTextToCode(0, charset, 0, converted.data(), static_cast<int>(converted.size())));
        text = converted.data();
    }
    if (flags & kMssgOctal) {
        if (len > INT_MAX - 1 || !unescaped.Resize(len + 1)) {
            return {{}, len > INT_MAX - 1 ? kInvalid : kNoMemory};
        }
        len = static_cast<std::size_t>(
            QXWTextUnescape(0, text, unescaped.data(), static_cast<int>(unescaped.size())));
        text = unescaped.data();
    }
    return {std::string_view(text, len), kOk};
}

// 300 needs 2 bytes and 70000 needs 3; the flag minimum can only raise this, so value 10 with
// minimum 3 uses 3.
int LengthBytesFor(std::uint32_t value, int minimum) noexcept {
    const int needed = value < 0x100 ? 1 : value < 0x10000 ? 2 : 3;
    return std::max(needed, minimum);
}

}  // namespace

// Writes nothing to the body until size and capacity checks pass; ctx.length grows only after a
// complete write.
int PutItem(MssgPutContext& ctx, int flags, std::uint8_t* body, std::uint32_t itemType,
            std::int32_t minCount, std::int32_t maxCount, const void* values) noexcept {
    ctx.xeps = kStepCheck;
    const int code = ItemFormat(itemType);
    const int unit = FormatUnitSize(code);
    // A negative unit size marks an unknown format.
    if (unit < 0) {
        return Fail(ctx, kInvalid);
    }
    const auto format = static_cast<FormatCode>(code);
    std::uint16_t charset = ItemCharset(itemType);
    // A kText2 item without a charset takes the default for the current text code.
    if (format == FormatCode::kText2 && charset == 0) {
        charset = DefaultCharset(QXWTextCode());
    }

    ctx.xeps = kStepValues;
    ScratchBuffer converted;
    ScratchBuffer unescaped;
    std::string_view text;
    // For text, maxCount <= 0 takes the text length, equal bounds force exactly that count, and
    // otherwise the length is clamped. For example, length 5 with bounds 8..10 gives 8, padded
    // with spaces later.
    std::int64_t count = maxCount;
    if (IsTextFormat(code)) {
        const TextValue value = PrepareText(flags, format, charset, values, converted, unescaped);
        if (value.error != kOk) {
            return Fail(ctx, value.error);
        }
        text = value.text;
        const auto len = static_cast<std::int64_t>(text.size());
        if (maxCount <= 0) {
            count = len;
        } else if (minCount == maxCount) {
            count = maxCount;
        } else {
            count = std::min<std::int64_t>(std::max<std::int64_t>(len, minCount), maxCount);
        }
    } else if (count < 0 || (code == 0 && count > kLargestItemData)) {
        return Fail(ctx, kInvalid);
    } else if (values == nullptr && count > 0 && unit > 0) {
        return Fail(ctx, kInvalid);
    }

    ctx.xeps = kStepSize;
    // kText2 carries 2 charset bytes ahead of its text, counted in the data length.
    const std::int64_t extra = format == FormatCode::kText2 ? 2 : 0;
    std::int64_t dataBytes = count * unit + extra;
    // Oversized data is cut to the largest multiple of the unit size not above kLargestItemData,
    // so no element is split.
    if (dataBytes > kLargestItemData) {
        dataBytes = unit > 0 ? kLargestItemData - kLargestItemData % unit : 0;
    }
    // With unit size 0 the length field carries the count; otherwise it carries data bytes,
    // charset included.
    const auto lengthValue = static_cast<std::uint32_t>(unit == 0 ? count : dataBytes);
    const int lengthBytes = LengthBytesFor(lengthValue, MinLengthBytes(flags));
    const std::int64_t itemBytes = 1 + lengthBytes + dataBytes;
    // Checked before any write, so a full buffer keeps its earlier contents and length.
    if (ctx.length + itemBytes > ctx.capacity) {
        return Fail(ctx, kFull);
    }

    ctx.xeps = kStepWrite;
    std::uint8_t* p = body + ctx.length;
    *p++ = static_cast<std::uint8_t>((code << 2) | lengthBytes);
    // Most significant byte first: 300 in 2 bytes is 0x01 0x2C.
    for (int i = lengthBytes - 1; i >= 0; --i) {
        *p++ = static_cast<std::uint8_t>(lengthValue >> (8 * i));
    }
    const auto data = static_cast<std::size_t>(dataBytes - extra);
    // Charset is written big-endian right after the length bytes.
    if (extra) {
        *p++ = static_cast<std::uint8_t>(charset >> 8);
        *p++ = static_cast<std::uint8_t>(charset);
    }
    // Text is cut or space-padded to the data size: "AB" with count 5 becomes "AB" and three
    // spaces.
    if (IsTextFormat(code)) {
        const std::size_t copied = std::min(text.size(), data);
        if (copied > 0) {
            std::memcpy(p, text.data(), copied);
        }
        std::memset(p + copied, ' ', data - copied);
    } else if (data > 0) {
        // Values are copied, then each unit-sized element's bytes are reordered in place by
        // SwapElementsToHost.
        std::memcpy(p, values, data);
        SwapElementsToHost(std::span<std::uint8_t>(p, data), static_cast<std::size_t>(unit));
    }
    ctx.length += static_cast<std::int32_t>(itemBytes);
    return kOk;
}

}  // namespace qx

// A bad argument returns before the context is touched. The lock rule matches the walk side.
int QXSMssgPutInit(qx::MssgPutContext* ctx, int flags, void* body, int capacity,
                   qx::MssgConnection* conn, int maxSize) noexcept {
    if (ctx == nullptr || capacity < 0 || (body == nullptr && capacity > 0)) {
        return qx::kInvalid;
    }
    *ctx = qx::MssgPutContext{};
    ctx->conn = conn;
    ctx->capacity = capacity;
    ctx->xmsgsize = qx::ResolveMaxSize(flags, conn, maxSize, capacity);
    if (conn != nullptr && !(flags & (qx::kMssgConvert | qx::kMssgExplicitSize))) {
        conn->LockMessageAccess(qx::MssgAccessKind::kBuilding);
        ctx->locked = true;
    }
    ctx->magic = qx::kMssgMagic;
    return qx::kOk;
}

// The count serves as both bounds, so text is exactly count characters, or its own length when
// count <= 0.
int QXSMssgPutItem(qx::MssgPutContext* ctx, int flags, void* body, std::uint32_t itemType,
                   int count, const void* values) noexcept {
    if (ctx == nullptr || ctx->magic != qx::kMssgMagic) {
        return qx::kNotOpen;
    }
    if (body == nullptr && ctx->capacity > 0) {
        return qx::Fail(*ctx, qx::kInvalid);
    }
    return qx::PutItem(*ctx, flags, static_cast<std::uint8_t*>(body), itemType, count, count,
                       values);
}

// Returns the bytes written. Clearing magic means the context must be reopened before reuse.
int QXSMssgPutEnd(qx::MssgPutContext* ctx) noexcept {
    if (ctx == nullptr || ctx->magic != qx::kMssgMagic) {
        return qx::kNotOpen;
    }
    ctx->xeps = qx::kStepEnd;
    if (ctx->locked) {
        ctx->conn->UnlockMessageAccess(qx::MssgAccessKind::kBuilding);
        ctx->locked = false;
    }
    ctx->magic = 0;
    return ctx->length;
}
