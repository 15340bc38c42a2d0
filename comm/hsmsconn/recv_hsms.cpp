#include "comm/block/modes.h"
#include "comm/hsmsconn/acceptor.h"
#include "comm/hsmsconn/hsms_conn.h"
#include "comm/hsmsconn/port_table.h"
#include "comm/hsmsctl/hsms_common.h"
#include "comm/hsmsdata/hsms_data.h"
#include "comm/hsmsstate/hsms_state.h"
#include "net/tcp/wake_event.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

constexpr int kDefaultPollMs = 100;
constexpr int kActiveShutdownWaitMs = 1000;

// Active side: the send thread connects on request 91; this thread serves
// each connection it makes until a stop.
int RecvActive(acb& a) noexcept {
    const int poll_ms = a.Settings()->inter1 > 0 ? a.Settings()->inter1 : kDefaultPollMs;
    for (;;) {
        while (a.xstat.load() == kNotConnected && a.fexit.load() == 0) {
            (void)WaitReadable(a.net.stop.Fd(), nullptr, poll_ms);
        }
        if (a.fexit.load() != 0) return kOk;
        const int rc = RecvHSMSProc(a);
        TCPShutdown(a, 0, kActiveShutdownWaitMs);
        if (rc == 1) return kOk;
    }
}

}  // namespace
}  // namespace qx

using namespace qx;

int RecvHSMS(acb& a) noexcept {
    const auto cfg = a.Settings();
    QXWTraceWrite(__FILE__, __LINE__, __func__, &a.trcp, 0, 3, "CT",
                  "RecvHSMS 0.00 secsmode=0x%04x", cfg->secsmode);
    a.sexec.fetch_or(1);
    int rc = kOk;
    if (cfg->secsmode & secsmode::kActive) {
        rc = RecvActive(a);
    } else {
        Acceptor acceptor(a);
        rc = acceptor.Run();
        // Every connection of this block ends before its threads are joined.
        HsmsRequestStop(a);
        TCPShutdown(a, 0, 0);
    }
    HsmsRequestStop(a);
    a.sexec.fetch_and(~1);
    if (rc < 0) SetStep(a.xerr, rc);
    return rc;
}
