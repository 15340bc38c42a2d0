/*
 * Wraps the receive and send thread bodies with START and STOP trace lines. The HSMS or SECS
 * procedure is chosen from the current settings when the thread starts.
 */
#include "comm/block/modes.h"
#include "comm/engine/control_engine.h"
#include "comm/hsmsconn/hsms_conn.h"
#include "comm/hsmsdata/hsms_data.h"
#include "comm/secs1engine/secs1_engine.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

using namespace qx;

namespace {

template <class Body>
int RunWorker(const char* name, acb& a, Body body) {
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT", "%s 0.00 START param=%s", name,
                  a.xarg);
    // The START line is written even when the block is not open, but STOP is written only after a
    // body ran.
    if (!a.IsOpen()) return kNotOpen;
    const int rc = body(a);
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT", "%s 9.99 STOP  rtn=%d", name,
                  rc);
    return rc;
}

bool IsHsms(const acb& a) {
    return (a.Settings()->secsmode & secsmode::kHsms) != 0;
}

}  // namespace

int ThreadRecv(acb& a) noexcept {
    // The link kind is read once, so a later change to the settings does not switch a worker that
    // is already running.
    return RunWorker("ThreadRecv", a, [](acb& b) { return IsHsms(b) ? RecvHSMS(b) : RecvSECS(b); });
}

int ThreadSend(acb& a) noexcept {
    return RunWorker("ThreadSend", a, [](acb& b) { return IsHsms(b) ? SendHSMS(b) : SendSECS(b); });
}
