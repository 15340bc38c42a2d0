// QXSCommClose: stops the callback threads, tells an engine started here to
// end and waits for its last answer, then releases everything of the block.
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include "comm/api/app_side.h"
#include "comm/api/definitions.h"
#include "comm/api/engine_link.h"
#include "comm/api/qxscomm.h"
#include "comm/api/version.h"
#include "comm/block/link_state.h"
#include "comm/block/modes.h"
#include "comm/block/view_lock.h"
#include "comm/qdt/qdt.h"
#include "queue/store/queue.h"
#include "util/base/clock.h"
#include "util/base/result.h"

namespace qx {
namespace {

constexpr int kResultRecordSize = 60;
constexpr int kProgramEndMs = 3000;

// Wakes the library's callback threads, which wait on these two queues, and
// waits until both have left; so do the sends in progress, which see `fexit`.
void StopCallbackThreads(acb& a, CommAppSide* side) noexcept {
    a.fexit.store(1);
    // A send stuck in a write to a peer that stopped reading ends now, and so
    // does one waiting for the selection.
    a.sendgate.AbortWrites();
    a.statewake.Wake();
    (void)QXQStop(&a.qr, 1);
    (void)QXQStop(&a.qc, 1);
    if (side != nullptr) {
        side->recv_thread.Join();
        side->send_thread.Join();
        std::unique_lock lock(side->send_mu);
        side->send_cv.wait(lock, [side] { return side->sending == 0; });
    }
    (void)QXQStop(&a.qr, 0);
    (void)QXQStop(&a.qc, 0);
}

int PutRequest(acb& a, int req) noexcept {
    QdtHead q;
    q.req = req;
    std::uint8_t rec[kQdtHeadSize];
    const int len = QdtBuild(rec, q, {});
    return QXQPut(&a.qs, static_cast<int>(a.quemode & kQuePutOverwrite), rec, len);
}

// Waits at most limit_ms for the engine's closing answer (126 or 127); other
// records are dropped. Returns the answer's req, or 0 when none came.
int AwaitConcluded(acb& a, int limit_ms, int& rtn) noexcept {
    const std::int64_t deadline = MonotonicMs() + limit_ms;
    std::uint8_t rec[64];
    for (;;) {
        const int r = QXQGet(&a.qc, kQueGetKeepBuffer, rec, kResultRecordSize, nullptr);
        if (r >= kQdtHeadSize) {
            QdtHead q;
            std::span<const std::uint8_t> body;
            (void)QdtRead(std::span<const std::uint8_t>(rec, static_cast<std::size_t>(r)), q, body);
            if (q.req == kEvtBreak || q.req == kEvtClosed) {
                rtn = q.rtn;
                return q.req;
            }
            continue;
        }
        const std::int64_t now = MonotonicMs();
        if (now >= deadline) return 0;
        (void)QXQWait(&a.qc, static_cast<int>(std::min<std::int64_t>(
                                 std::max(a.Settings()->inter0, 1), deadline - now)));
    }
}

void StopEngine(acb& a, CommAppSide* side) noexcept {
    SetStep(a.xeps0, 184);
    if (side != nullptr && side->engine_gone.load()) {
        // Nothing would answer: only the program is left to reap.
        ReapControlProgram(a, *side, 0);
        return;
    }
    if ((a.Settings()->secsmode & secsmode::kHsms) != 0) (void)PutRequest(a, kReqSeparate);
    (void)PutRequest(a, kReqTerminate);
    const int limit = side != nullptr ? side->close_limit_ms : kDefaultCloseLimitMs;
    int rtn = 0;
    const int req = AwaitConcluded(a, limit, rtn);
    QXS_UTRACE(a, 1, "CT", "CommClose  4.90 Concluded .. req:%d  rtn:%d", req, rtn);
    if (side == nullptr) return;
    if (side->control_thread.Joinable()) {
        if (req == 0) {
            // The engine did not answer: wake whatever it waits on before joining it.
            TraceFault(a, "CommClose no answer from the control thread", kNoSendResult);
            (void)QXQStop(&a.qs, 1);
            (void)QXQStop(&a.qr, 1);
            (void)QXQStop(&a.qc, 1);
        }
        side->control_thread.Join();
    }
    // The program ends right after its last answer; one that does not is killed.
    ReapControlProgram(a, *side, req == 0 ? 0 : kProgramEndMs);
}

int Close(acb& a, int mode) {
    SetStep(a.xeps0, 181);
    const std::uint32_t state = a.state.load();
    if (state != kAcbOpen && state != kAcbLoaded) return kNotOpen;
    UnloadDefinitions(a);
    if (state == kAcbLoaded) {
        a.Reset();
        return kOk;
    }

    SetStep(a.xeps0, 182);
    QXS_UTRACE(a, 5, "DB", "CommClose  1.00 mode:0x%04x", mode);
    CommAppSide* side = a.app.get();
    StopCallbackThreads(a, side);
    if (side != nullptr) StopEngineWatch(*side);
    SetStep(a.xeps0, 183);
    a.alk.WaitFree();

    // Only an engine that was actually started here is told to end and awaited.
    const bool started = side != nullptr && (side->control_thread.Joinable() || side->program > 0);
    if ((a.xmode & 2) != 0 && started) StopEngine(a, side);

    SetStep(a.xeps0, 190);
    SetLinkState(a, kNotConnected);
    {
        // A status reader sees the queues open or closed, never half closed.
        const auto change = ChangeBlockView(&a);
        (void)QXQClose(&a.qr);
        (void)QXQClose(&a.qs);
        (void)QXQClose(&a.qc);
    }

    SetStep(a.xeps0, 195);
    QXS_UTRACE(a, 1, "CT",
               "RE-Daruduv SECS/HSMS Communication library [QXS:%s(%dbit) DATE:%s by %s] Stop",
               kQxsVersion, kQxsPointerBits, kQxsDate, kQxsBuildTool);
    QXWTraceWrite(__FILE__, __LINE__, __func__, &a.trcu, kTraceLiteral, 1, "CT", "%s",
                  (a.Settings()->trcuattr & kTraceAttrCrLf) != 0 ? "\r\n\r\n" : "\n\n");
    (void)QXWTraceClose(&a.trcu);

    SetStep(a.xeps0, 198);
    a.Reset();
    return kOk;
}

}  // namespace

void CommSetCloseLimit(acb& a, int ms) noexcept {
    CommAppSide* side = AppSide(a);
    if (side != nullptr) side->close_limit_ms = std::max(ms, 0);
}

}  // namespace qx

int QXSCommClose(qx::acb* a, int mode) noexcept {
    if (a == nullptr) return qx::kInvalid;
    try {
        return qx::Close(*a, mode);
    } catch (...) {
        return qx::kNoMemory;
    }
}
