// Small members of the interface: state and error readers, the header
// converter, the statistics option bits and reader, and the parameter dump.
// The readers may run on any thread while another opens, closes or resets the
// block: they hold its view lock shared (comm/block/view_lock.h).
#include <cstring>

#include "comm/api/header_order.h"
#include "comm/api/qxscomm.h"
#include "comm/block/view_lock.h"
#include "comm/params/qxslib.h"
#include "comm/transact/statistics.h"
#include "util/base/result.h"

namespace {

// True for both loaded and open blocks, so device status and the parameter dump work after an open
// that only loaded the parameters.
bool Loaded(const qx::acb& a) noexcept {
    const std::uint32_t s = a.state.load();
    return s == qx::kAcbOpen || s == qx::kAcbLoaded;
}

}  // namespace

int QXSCommGetStatus(const qx::acb* a) noexcept {
    if (a == nullptr) return qx::kInvalid;
    const auto view = qx::ReadBlockView(a);
    return a->xstat.load();
}

int QXSCommGetDevStatus(const qx::acb* a, int devid) noexcept {
    if (a == nullptr) return qx::kInvalid;
    const auto view = qx::ReadBlockView(a);
    // A block that is not loaded reports 0 for any device, not an error.
    if (!Loaded(*a)) return 0;
    const int i = QXSLibDeviceIndex(a, devid);
    // A negative index from QXSLibDeviceIndex is rejected before the cast, so it never becomes a
    // huge size_t index.
    if (i < 0 || static_cast<std::size_t>(i) >= a->devst.size()) return qx::kUnknownDevice;
    return a->devst[static_cast<std::size_t>(i)].load();
}

int QXSCommGetError(const qx::acb* a, int* code, int* step) noexcept {
    if (a == nullptr) return qx::kInvalid;
    const auto view = qx::ReadBlockView(a);
    const int error = qx::Step(a->xerr);
    if (code != nullptr) *code = error;
    if (step != nullptr) *step = qx::Step(a->xeps0);
    return error;
}

int QXSCommGetErrorCode(const qx::acb* a) noexcept {
    if (a == nullptr) return qx::kInvalid;
    const auto view = qx::ReadBlockView(a);
    return qx::Step(a->xerr);
}

int QXSCommGetErrorStep(const qx::acb* a) noexcept {
    if (a == nullptr) return qx::kInvalid;
    const auto view = qx::ReadBlockView(a);
    return qx::Step(a->xeps0);
}

int QXSCommGetMsgSize(const qx::acb* a) noexcept {
    if (a == nullptr) return qx::kInvalid;
    const auto view = qx::ReadBlockView(a);
    return a->xmsgsize;
}

int QXSCommGetTranx(const qx::acb* a) noexcept {
    if (a == nullptr) return qx::kInvalid;
    const auto view = qx::ReadBlockView(a);
    return a->xtranx;
}

int QXSCommConvHead(const qx::acb* a, void* head, int flags) noexcept {
    if (a == nullptr || head == nullptr) return qx::kInvalid;
    auto* h = static_cast<std::uint8_t*>(head);
    qx::SwapHeaderForLink(*a, h);
    if ((flags & qx::kConvHeadSwapXidWords) != 0) {
        std::uint8_t word[2];
        // After the link-order swap, the two 2-byte words at offsets 6 and 8 change places: bytes
        // A B C D at offsets 6 to 9 become C D A B.
        std::memcpy(word, h + 6, 2);
        std::memcpy(h + 6, h + 8, 2);
        std::memcpy(h + 8, word, 2);
    }
    return qx::kOk;
}

int QXSCommSetOption(qx::acb* a, int bits, int on) noexcept {
    if (a == nullptr) return qx::kInvalid;
    const int mask =
        bits & (qx::kOptionStatReset | qx::kOptionStatReport | qx::kOptionStatReportComma);
    // Only the three statistics bits can change. The result is the whole option word after the
    // change: old 0x1 with mask 0x4 on gives 0x5; old 0x5 with 0x4 off gives 0x1.
    return on != 0 ? (a->acbuo.fetch_or(mask) | mask) : (a->acbuo.fetch_and(~mask) & ~mask);
}

int QXSCommGetStatis(const qx::acb* a, int direction, int sf, void* out) noexcept {
    if (a == nullptr || out == nullptr || (direction != 0 && direction != 1)) {
        return qx::kInvalid;
    }
    qx::StatRecord rec;
    int rc;
    {
        const auto view = qx::ReadBlockView(a);
        // The record is read into a local under the view lock and copied out after it is released;
        // out is left untouched unless rc is 0.
        rc = qx::StatisticsRead(*a, direction, sf, rec);
    }
    if (rc == 0) std::memcpy(out, &rec, sizeof rec);
    return rc;
}

int QXSCommDumpParams(qx::acb* a, int flags) noexcept {
    if (a == nullptr) return qx::kInvalid;
    if (!Loaded(*a)) return qx::kNotOpen;
    return QXSLibDumpParams(a, flags);
}
