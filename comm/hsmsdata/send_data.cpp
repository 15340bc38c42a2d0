#include "comm/hsmsdata/hsms_data.h"
#include "comm/hsmsframe/hsms_frame.h"
#include "comm/hsmsstate/hsms_state.h"
#include "comm/transact/statistics.h"
#include "comm/transact/transact.h"
#include "util/base/result.h"

using namespace qx;

int SendHSMSData(acb& a, QdtHead& req, std::span<const std::uint8_t> body) noexcept {
    const auto cfg = a.Settings();
    const int pos = HsmsDeviceIndex(a, req.header);
    if (const int rc = SendHSMSCheckXStat(a, req, pos, kSelected, kSelected); rc < 0) return rc;
    SecsHeader& h = req.header;
    const bool primary = (h.Function() & 1) != 0;
    // One counter for every message when both sides use the same source id.
    if (cfg->srcid0 == cfg->srcid1 && primary) {
        if (const int rc = NewSystemBytes(a, h, cfg->srcid1); rc < 0) return rc;
    }
    if (const int rc = TXAdd(a, h); rc < 0) return rc;

    const int written = TCPWrite(a, h, body);
    if (primary && h.WBit()) {
        // T3 runs from the end of the write; a failed write leaves no entry.
        SecsHeader reply = h;
        reply.function = static_cast<std::uint8_t>(h.function + 1);
        (void)SearchDel(a, reply, written >= 0, {});
    }
    StatisticsCount(a, kStatSent, h, body);
    return written < 0 ? written : kOk;
}
