/*
 * Opens an HSMS connection in active mode. It retries socket creation and connect until one
 * succeeds, the T5 window passes, or a shutdown, exit or break flag is raised, pausing between
 * attempts on the link's stop event. A connected socket is attached to the link under the shutdown
 * lock. Then come the T3 expiry of open data, the link-test reset, the connected state and a
 * connected receive event.
 */
#include <algorithm>
#include <utility>

#include "comm/block/modes.h"
#include "comm/commtrace/message_trace.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/hsmsctl/hsms_common.h"
#include "comm/hsmsdata/hsms_data.h"
#include "comm/hsmsframe/hsms_frame.h"
#include "comm/hsmsstate/hsms_state.h"
#include "comm/transact/transact.h"
#include "net/tcp/socket.h"
#include "net/tcp/wake_event.h"
#include "util/base/clock.h"
#include "util/base/lock.h"
#include "util/base/result.h"

namespace qx {
namespace {

constexpr int kConnectTraceLevel = 2;

bool Abandoned(const acb& a) noexcept {
    return a.fshut.load() != 0 || a.fexit.load() != 0 || a.fbrk1.load() != 0;
}

int TryConnect(acb& a, int flags, int timeout_ms, SocketBlock& ep) noexcept {
    int rc = QXNCreateSocket(&ep, flags, a.host);
    if (rc == kOk) rc = QXNConnect(&ep, flags, a.host, a.port, timeout_ms);
    if (rc != kOk && ep.sd() > 0) QXNClose(&ep);
    return rc;
}

}  // namespace
}  // namespace qx

using namespace qx;

int SendHSMSConnect(acb& a, QdtHead& /*req*/) noexcept {
    if ((a.Settings()->secsmode & secsmode::kActive) == 0) return kInvalid;
    if (a.xstat.load() != kNotConnected) return kWrongState;
    a.fshut.store(0);
    // A negative T5 counts as 0. Each attempt waits at most the cap, so with T5 = 3 and a larger
    // cap each attempt waits 3000 ms, and the deadline is 3000 ms out.
    const int t5 = std::max(a.Settings()->t5, 0);
    const int timeout_ms = std::min(t5, kHsmsConnectAttemptCapSeconds) * 1000;
    const std::int64_t deadline = MonotonicMs() + std::int64_t{t5} * 1000;
    const int flags = (a.Settings()->secsmode & secsmode::kIpv6) != 0 ? kNetIPv6 : kNetIPv4;

    SocketBlock ep;
    int rc = kConnectFailed;
    for (;;) {
        if (Abandoned(a)) return kConnectFailed;
        rc = TryConnect(a, flags, timeout_ms, ep);
        TraceStatus(a, kTraceConnect, rc, kConnectTraceLevel);
        // The deadline is checked only after an attempt, so at least one attempt runs even when T5
        // is 0.
        if (rc == kOk || MonotonicMs() >= deadline) break;
        // The pause ends early on a stop.
        (void)WaitReadable(a.net.stop.Fd(), nullptr, kHsmsConnectRetryMs);
    }
    if (rc != kOk) {
        TraceStatus(a, kTraceConnectError, kConnectFailed, 1);
        return kConnectFailed;
    }
    {
        // If the shutdown lock cannot be taken, the connected socket is closed instead of
        // attached.
        LockGuard hold(a.shutlock.get());
        if (!hold.Held()) {
            QXNClose(&ep);
            return kFailed;
        }
        HsmsAttachSocket(a, std::move(ep));
    }
    ContT3ExpireOpenData(a);
    SetLastLinkTest(a, 0);
    ContHSMSSetupDStat(a, kConnected);
    const int put = PutReceiveEvent(a, kEvtConnected, 0);
    return put < 0 ? put : kOk;
}
