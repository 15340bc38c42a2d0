/*
 * Marks an open block's installed connection as connected, runs the receive loop on it, then shuts
 * it down.
 */
#include "comm/hsmsconn/hsms_conn.h"
#include "comm/hsmsdata/hsms_data.h"
#include "comm/hsmsstate/hsms_state.h"
#include "util/base/result.h"

using namespace qx;

int ThreadRecvHSMS(acb& a) noexcept {
    if (!a.IsOpen()) return kNotOpen;
    ContHSMSSetupDStat(a, kConnected);
    const int rc = RecvHSMSProc(a);
    TCPShutdown(a, 0, 0);
    return rc;
}
