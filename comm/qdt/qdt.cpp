/*
 * Turns queue records into bytes and back, following the fixed offsets of the head layout. Every
 * multi-byte field goes through memcpy, so odd offsets such as the SecsHeader at 16 need no
 * alignment and keep host byte order. A body of n bytes written by QdtBuild reads back through
 * QdtRead as len n, and the two spare bytes are ignored. QdtRequestForSendMode maps an
 * application's control bits to a request code.
 */
#include "comm/qdt/qdt.h"

#include <cstring>
#include <limits>

#include "util/base/result.h"

namespace qx {
namespace {

constexpr std::size_t kOffRtn = 2;
constexpr std::size_t kOffLen = 4;
constexpr std::size_t kOffXmod = 8;
constexpr std::size_t kOffXpr0 = 10;
constexpr std::size_t kOffXpr1 = 12;
constexpr std::size_t kOffHeader = 16;
// Keeps the offsets consistent with the 26-byte head size that readers and writers share.
static_assert(kOffHeader + sizeof(SecsHeader) == kQdtHeadSize);

template <class T>
void Put(std::uint8_t* at, T value) noexcept {
    std::memcpy(at, &value, sizeof value);
}

template <class T>
T Get(const std::uint8_t* at) noexcept {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

}  // namespace

int QdtBuild(std::span<std::uint8_t> out, const QdtHead& head,
             std::span<const std::uint8_t> body) noexcept {
    // The cap keeps len + 28 within int, so QdtPutLength cannot overflow.
    if (body.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - kQdtOverhead)) {
        return kTooLarge;
    }
    const int len = static_cast<int>(body.size());
    const int put = QdtPutLength(len);
    // An empty body needs only the 26-byte head.
    if (out.size() < static_cast<std::size_t>(put)) return kTooLarge;

    std::uint8_t* p = out.data();
    // req and mode are cut to one byte each and rtn to 16 bits. Larger values wrap silently.
    p[0] = static_cast<std::uint8_t>(head.req);
    p[1] = static_cast<std::uint8_t>(head.mode);
    Put(p + kOffRtn, static_cast<std::int16_t>(head.rtn));
    Put(p + kOffLen, static_cast<std::int32_t>(len));
    std::memcpy(p + kOffXmod, head.xmod, sizeof head.xmod);
    std::memcpy(p + kOffXpr0, head.xpr0, sizeof head.xpr0);
    std::memcpy(p + kOffXpr1, head.xpr1, sizeof head.xpr1);
    Put(p + kOffHeader, head.header);
    if (len > 0) {
        std::memcpy(p + kQdtHeadSize, body.data(), body.size());
        // The two spare bytes are zeroed only when a body exists, matching QdtPutLength.
        p[kQdtHeadSize + len] = 0;
        p[kQdtHeadSize + len + 1] = 0;
    }
    return put;
}

int QdtRead(std::span<const std::uint8_t> record, QdtHead& head,
            std::span<const std::uint8_t>& body) noexcept {
    body = {};
    if (record.size() < static_cast<std::size_t>(kQdtHeadSize)) return kInvalid;
    const std::uint8_t* p = record.data();
    head.req = p[0];
    head.mode = p[1];
    head.rtn = Get<std::int16_t>(p + kOffRtn);
    head.len = Get<std::int32_t>(p + kOffLen);
    std::memcpy(head.xmod, p + kOffXmod, sizeof head.xmod);
    std::memcpy(head.xpr0, p + kOffXpr0, sizeof head.xpr0);
    std::memcpy(head.xpr1, p + kOffXpr1, sizeof head.xpr1);
    head.header = Get<SecsHeader>(p + kOffHeader);
    // The head is filled in even when len is negative, so a caller can still see what was read.
    if (head.len < 0) return kInvalid;

    const std::size_t present = record.size() - kQdtHeadSize;
    const std::size_t want = static_cast<std::size_t>(head.len);
    // For example, a 38-byte record with len 10 has 12 bytes present: body gets 10 bytes and 10 is
    // returned. With len 20, body gets the 12 bytes present and the result is -7.
    body = record.subspan(kQdtHeadSize, want < present ? want : present);
    return want <= present ? head.len : kTooLarge;
}

int QdtRequestForSendMode(int mode) noexcept {
    // Only bits 8 to 11 count. For example, mode 0x0902 gives 9, so kReqSeparate, and the low bits
    // are ignored.
    switch ((mode & 0x0F00) >> 8) {
        case 0:
            return kReqData;
        case 1:
            return kReqConnect;
        case 2:
            return kReqSelect;
        case 7:
            return kReqReject;
        case 8:
            return kReqDeselect;
        case 9:
            return kReqSeparate;
        default:
            return kInvalid;
    }
}

}  // namespace qx
