// The small calls through which an application acts on its block without its
// layout: giving up a waiting send, clearing a closed block, the process lock
// and the auto-connect view of the devices.
#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "comm/api/device_view.h"
#include "comm/api/process_lock.h"
#include "comm/api/qxscomm.h"
#include "comm/block/acb.h"
#include "comm/block/view_lock.h"
#include "util/base/result.h"

int QXSCommAbortSend(qx::acb* a) noexcept {
    if (a == nullptr) return qx::kInvalid;
    a->fbrk1.store(2);
    // A write stuck on a peer that stopped reading, or a send waiting for
    // the selection, ends now rather than at its own limit.
    a->sendgate.AbortWrites();
    a->statewake.Wake();
    return qx::kOk;
}

int QXSCommResetBlock(qx::acb* a) noexcept {
    if (a == nullptr) return qx::kInvalid;
    if (a->IsOpen()) return qx::kAlreadyOpen;
    a->Reset();
    return qx::kOk;
}

int QXSCommGetMsgLength(const qx::acb* a) noexcept {
    if (a == nullptr) return qx::kInvalid;
    const auto view = qx::ReadBlockView(a);
    return qx::Step(a->xlen);
}

int QXSCommLockProcess(qx::acb* a) noexcept {
    return a == nullptr ? qx::kInvalid : QXWLockEnter(&a->proclock.get(), 0);
}

int QXSCommUnlockProcess(qx::acb* a) noexcept {
    return a == nullptr ? qx::kInvalid : QXWLockLeave(&a->proclock.get());
}

int QXSCommSetDevViews(qx::acb* a, int slots) noexcept {
    if (a == nullptr || slots < 0) return qx::kInvalid;
    try {
        a->devud = std::vector<std::atomic<std::uint8_t>>(static_cast<std::size_t>(slots));
    } catch (const std::bad_alloc&) {
        return qx::kNoMemory;
    }
    return qx::kOk;
}

int QXSCommSwapDevView(qx::acb* a, int index, int state) noexcept {
    if (a == nullptr) return qx::kInvalid;
    if (index < 0 || static_cast<std::size_t>(index) >= a->devud.size()) {
        return qx::kUnknownDevice;
    }
    return a->devud[static_cast<std::size_t>(index)].exchange(static_cast<std::uint8_t>(state));
}
