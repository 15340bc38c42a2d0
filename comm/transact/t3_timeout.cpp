#include <array>
#include <limits>

#include "comm/block/modes.h"
#include "comm/commtrace/message_trace.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/hsmsstate/hsms_state.h"
#include "comm/qdt/qdt.h"
#include "comm/transact/transact.h"
#include "queue/store/queue.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

constexpr int kTimeoutTraceLevel = 1;
constexpr int kEventBase = 80;  // events 83, 86, 87: 80 + the timer number
constexpr int kSelectReq = 1;
constexpr int kDeselectReq = 3;

int PutHead(acb& a, QueueObject& q, const QdtHead& head, const char* what) noexcept {
    std::array<std::uint8_t, kQdtHeadSize> record{};
    int rc = QdtBuild(record, head, {});
    if (rc > 0) rc = QXQPut(&q, 0, record.data(), rc);
    if (rc < 0) {
        QXWTraceWrite(__FILE__, __LINE__, __func__, &a.trcp, 0, 1, "CT",
                      "[ERROR] ContT3TO: Internal %s queue put (%d,%d) on %d,%d,%d", what, rc, 0,
                      a.xeps0, a.xeps1, a.xeps2);
    }
    return rc;
}

// Reports one expired transaction. Returns false when the report could not be
// queued: the entry is then put back, already expired, so a later scan retries
// instead of the sender never hearing of its timeout.
bool Expire(acb& a, int type, const SecsHeader& h, std::int64_t now, bool send_s9 = true) noexcept {
    const auto cfg = a.Settings();
    TraceMessage(a, kTraceT1Timeout - 1 + type, &h, {}, 0, kTimeoutTraceLevel);

    QdtHead event;
    event.req = kEventBase + type;
    event.header = h;
    if (PutHead(a, *a.qrp, event, "receive") < 0) {
        const int timer = type == kTxT3 ? cfg->t3 : type == kTxT7 ? cfg->t7 : cfg->t6;
        (void)TXAdd(a, h, now - TimerMs(timer) - 1);
        return false;
    }

    const bool hsms = (cfg->secsmode & secsmode::kHsms) != 0;
    const int stype = hsms ? h.SType() : 0;
    if ((type == kTxT7 && stype == kSelectReq) || (type == kTxT6 && stype == kDeselectReq)) {
        SendHSMSSetupXStat(a, event.req, HsmsDeviceIndex(a, h), kOk, kConnected, kConnected);
    }
    if (type == kTxT3 && send_s9 && (cfg->devmode & devmode::kNoS9F9) == 0) {
        SendErrorMessage(a, h, 9, 9);
    }
    if (type == kTxT6 && (cfg->devmode & devmode::kT6KeepsConnection) == 0) {
        QdtHead separate;
        separate.req = kReqSeparateReq;
        separate.header = h;
        PutHead(a, *a.qsp, separate, "send");
    }
    return true;
}

}  // namespace
}  // namespace qx

using namespace qx;

void ContT3TO(acb& a) noexcept {
    ContT3TO(a, TickMs());
}

void ContT3TO(acb& a, std::int64_t now) noexcept {
    if (TxTableDisabled(a)) return;
    SecsHeader h;
    for (int type = TXTimeoutScan(a, h, now); type > 0; type = TXTimeoutScan(a, h, now)) {
        if (!Expire(a, type, h, now)) break;
    }
}

void ContT3TOUnselected(acb& a) noexcept {
    ContT3TOUnselected(a, TickMs());
}

void ContT3TOUnselected(acb& a, std::int64_t now) noexcept {
    if (TxTableDisabled(a)) return;
    SecsHeader h;
    for (int type = TXTimeoutScan(a, h, now, true); type > 0;
         type = TXTimeoutScan(a, h, now, true)) {
        if (!Expire(a, type, h, now, false)) break;
    }
}

void ContT3ExpireOpenData(acb& a) noexcept {
    if (!TxTableDisabled(a)) {
        // Every open primary counts as expired, whatever its start time (one
        // whose write never ended carries a start far ahead).
        constexpr std::int64_t now = std::numeric_limits<std::int64_t>::max() / 2;
        SecsHeader h;
        for (int type = TXTimeoutScan(a, h, now, true); type > 0;
             type = TXTimeoutScan(a, h, now, true)) {
            if (!Expire(a, type, h, now, false)) break;  // the table is emptied anyway
        }
    }
    TxClear(a);
}
