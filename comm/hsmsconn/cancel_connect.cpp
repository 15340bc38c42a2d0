/*
 * Holds a refused HSMS connection on its own thread for up to T7 seconds and answers each control
 * message, until a Separate.req, a failed read or write, or the deadline. CancelSlot::Hold reuses
 * one block per slot: it resets the block, copies the owner's mode, timer, port and host settings,
 * moves the socket in and starts the thread. The thread clears busy_ when it ends. A failed start
 * moves the socket back to the caller, and Stop wakes the held link and joins the thread.
 */
#include "comm/hsmsconn/cancel_connect.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "comm/commtrace/message_trace.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/hsmsctl/hsms_common.h"
#include "comm/hsmsctl/hsms_control.h"
#include "comm/hsmsframe/hsms_frame.h"
#include "util/base/clock.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

// Size of the read buffer for a held connection; it is also set as the slot block's message size.
constexpr int kHeldBodyCapacity = 32;
constexpr int kStatusTraceLevel = 2;

void CopySettings(const acb& from, acb& to) noexcept {
    const auto s = from.Settings();
    to.EditSettings([&s](AcbSettings& held) {
        held.secsmode = s->secsmode;
        held.devmode = s->devmode;
        held.t7 = s->t7;
        held.t8 = s->t8;
    });
    to.xmsgsize = kHeldBodyCapacity;
    to.port = from.port;
    std::memcpy(to.host, from.host, sizeof to.host);
}

void CloseHeld(acb& slot) noexcept {
    (void)HsmsDetachSocket(slot);
}

}  // namespace

int CancelSlot::Hold(acb& owner, SocketBlock& ep) noexcept {
    // The previous thread must end before its block is reset and reused.
    thread_.Join();
    try {
        if (!block_) block_ = std::make_unique<acb>();
        block_->Reset();
        CopySettings(owner, *block_);
        HsmsAttachSocket(*block_, std::move(ep));
        // busy_ is set before the start so that Busy() is true as soon as the thread can run;
        // every failure path clears it.
        busy_.store(true);
        acb* slot = block_.get();
        const int rc = thread_.Start(static_cast<std::size_t>(std::max(owner.thstacksys, 0)),
                                     [this, &owner, slot] {
                                         (void)CancelConnect(owner, *slot);
                                         busy_.store(false);
                                     });
        if (rc != kOk) {
            busy_.store(false);
            GiveBack(ep);
        }
        return rc;
    } catch (...) {
        busy_.store(false);
        GiveBack(ep);
        return kNoMemory;
    }
}

void CancelSlot::GiveBack(SocketBlock& ep) noexcept {
    // There is nothing to give back without a block or without a positive socket descriptor.
    if (!block_ || block_->net.ncb.sd() <= 0) return;
    block_->net.fd.store(0);
    ep = std::move(block_->net.ncb);
}

void CancelSlot::Stop() noexcept {
    if (block_) HsmsWakeLink(*block_);
    thread_.Join();
}

}  // namespace qx

using namespace qx;

int CancelConnect(acb& owner, acb& slot) noexcept {
    const std::int64_t deadline =
        MonotonicMs() + std::int64_t{std::max(slot.Settings()->t7, 0)} * 1000;
    std::array<std::uint8_t, kHeldBodyCapacity> body{};
    int rc = kOk;
    for (;;) {
        const std::int64_t left = deadline - MonotonicMs();
        if (left <= 0) break;
        SecsHeader h;
        // The deadline holds even while bytes keep arriving.
        const SysResult got =
            HsmsReadFrame(slot, h, body, kHeldBodyCapacity, -static_cast<int>(left), deadline);
        rc = FrameReturn(got);
        if (got.failed()) break;
        // A Separate.req ends the hold without an answer.
        if (h.PType() == 0 && h.SType() == kSTypeSeparateReq) break;
        // The answer keeps the session id and system bytes of the message.
        SecsHeader answer = h;
        answer.byte4 = 0;
        if (h.PType() == 0 && h.SType() == kSTypeSelectReq) {
            answer.stream = 0;
            answer.function = kSelectExhausted;
            answer.byte5 = kSTypeSelectRsp;
        } else {
            // A reject carries the received SType in its stream byte.
            answer.stream = h.SType();
            answer.function = kRejectNotSelected;
            answer.byte5 = kSTypeRejectReq;
        }
        if (const int w = WriteControl(slot, answer); w < 0) {
            rc = w;
            break;
        }
    }
    // Every exit closes the held socket and traces SHUTDOWN to the owner.
    CloseHeld(slot);
    TraceStatus(owner, kTraceShutdown, 0, kStatusTraceLevel);
    return rc;
}
