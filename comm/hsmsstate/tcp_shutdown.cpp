#include <sys/socket.h>

#include <mutex>
#include <shared_mutex>

#include "comm/commtrace/message_trace.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/hsmsframe/hsms_frame.h"
#include "comm/hsmsstate/hsms_state.h"
#include "util/base/clock.h"
#include "util/base/lock.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

constexpr int kStatusLevel = 2;

void Pause(int wait_ms) noexcept {
    if (wait_ms > 0) QXWSleep(wait_ms);
}

void CloseListener(acb& a, int wait_ms) noexcept {
    {
        LockGuard hold(a.shutlock.get());
        if (!hold.Held() || a.net.ccb.count <= 0) return;
        QXNCloseListener(&a.net.ccb);
        MirrorStates(a);
    }
    Pause(wait_ms);
    TraceStatus(a, kTraceTerminate, 0, kStatusLevel);
}

// Unpublishes the socket first and wakes every wait on it, so that neither the
// reader nor the writer touches the descriptor once it is closed.
bool CloseConnection(acb& a) noexcept {
    return HsmsDetachSocket(a);
}

void ClearStates(acb& a) noexcept {
    for (auto& d : a.devst) d.store(0);
    for (auto& d : a.devss) d.store(0);
    a.xstat.store(0);
    a.sstat.store(0);
    MirrorStates(a);
}

// Reports a closed connection; `reset` sets every state to 0 as well.
void Closed(acb& a, bool reset) noexcept {
    if (reset) ContHSMSSetupDStat(a, kNotConnected);
    TraceStatus(a, kTraceShutdown, 0, kStatusLevel);
    if (reset) ClearStates(a);
}

// The states fall to 0 only after the wait; the shutdown lock is free
// during the wait, so a connect or accept is never held up by it.
void ShutdownConnection(acb& a, int wait_ms) noexcept {
    if (a.fshut.load() != 0) return;
    {
        LockGuard hold(a.shutlock.get());
        if (!hold.Held()) return;
        // Whoever sets the flag first does the work, with or without the lock.
        if (a.fshut.exchange(1) != 0) return;
        if (!CloseConnection(a)) {
            ClearStates(a);
            return;
        }
        if (wait_ms <= 0) {
            Closed(a, true);
            return;
        }
    }
    Pause(wait_ms);
    LockGuard hold(a.shutlock.get());
    if (!hold.Held()) return;
    // A connection installed meanwhile has cleared `fshut` and owns the states.
    Closed(a, a.fshut.load() != 0);
}

}  // namespace
}  // namespace qx

using namespace qx;

void TCPShutdown(acb& a, int mode, int wait_ms) noexcept {
    QXWTraceWrite(__FILE__, __LINE__, __func__, &a.trcp, 0, 3, "CT",
                  "TCPShutdown(acb,%d,%4d) fexit=%d fbrk=%d,%d fshut=%d xstat=%d omode=0x%04x",
                  mode, wait_ms, a.fexit.load(), a.fbrk0.load(), a.fbrk1.load(), a.fshut.load(),
                  a.xstat.load(), a.omode);
    if (mode == 1) {
        CloseListener(a, wait_ms);
    } else {
        ShutdownConnection(a, wait_ms);
    }
}
