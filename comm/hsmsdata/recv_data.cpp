/*
 * Handles received data messages on the receive thread. A message is refused with a queued
 * Reject.req unless its session is selected. Otherwise it is checked for device id and size and
 * put on the receive queue even when a check fails, with the result in `rtn`. The queue record is
 * written in place in the read buffer, around a body that already sits behind the head area.
 */
#include <array>
#include <cstring>

#include "comm/block/modes.h"
#include "comm/block/queue_room.h"
#include "comm/commtrace/message_trace.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/hsmsctl/hsms_common.h"
#include "comm/hsmsdata/hsms_data.h"
#include "comm/hsmsstate/hsms_state.h"
#include "comm/params/qxslib.h"
#include "comm/transact/statistics.h"
#include "comm/transact/transact.h"
#include "queue/store/queue.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

constexpr int kErrorTraceLevel = 1;
constexpr int kOffLen = 4;  // `len` field of a record head
constexpr int kS9 = 9;
constexpr int kS9F1 = 1;
constexpr int kS9F11 = 11;

// In multi-session mode, an unknown device (index -1) or one outside `devst` counts as not
// selected.
bool SelectedFor(const acb& a, const SecsHeader& h) noexcept {
    if (!HsmsMultiSession(a)) return a.xstat.load() == kSelected;
    const int pos = HsmsDeviceIndex(a, h);
    return pos >= 0 && static_cast<std::size_t>(pos) < a.devst.size() &&
           a.devst[static_cast<std::size_t>(pos)].load() == kSelected;
}

}  // namespace

int PutReceivedRecord(acb& a, QdtHead& head, std::span<std::uint8_t> record, int len) noexcept {
    const int put = QdtPutLength(len);
    // The record must hold QdtPutLength(len) bytes; a negative length is refused the same way.
    if (len < 0 || record.size() < static_cast<std::size_t>(put)) return kTooLarge;
    head.len = len;
    // The body already sits behind the head area: write the head around it.
    std::array<std::uint8_t, kQdtHeadSize> h{};
    if (const int rc = QdtBuild(h, head, {}); rc < 0) return rc;
    const std::int32_t len32 = len;
    // The length field at offset 4 is written from `len` itself, since the build was given no
    // body.
    std::memcpy(h.data() + kOffLen, &len32, sizeof len32);
    std::memcpy(record.data(), h.data(), h.size());
    if (len > 0) {
        // Two zero bytes follow the body; with `len` 10 they land at kQdtHeadSize+10 and +11.
        record[static_cast<std::size_t>(kQdtHeadSize + len)] = 0;
        record[static_cast<std::size_t>(kQdtHeadSize + len + 1)] = 0;
    }
    // Waits while the application's queue is full: the socket is not read meanwhile.
    return PutReceivedData(a, record.data(), put, &a.fbrk0, "RecvHSMS");
}

}  // namespace qx

using namespace qx;

int CheckReceivedData(acb& a, const QdtHead& head, std::span<const std::uint8_t> body,
                      int len) noexcept {
    const auto cfg = a.Settings();
    const SecsHeader& h = head.header;
    const bool stream9 = h.Stream() == kS9;
    // The device check runs first, so a message failing both checks returns -19.
    if ((cfg->devmode & devmode::kNoDeviceCheck) == 0 && QXSLibDeviceIndex(&a, h.device) < 0) {
        TraceMessage(a, kTraceIllDevice, &h, {}, kUnknownDevice, kErrorTraceLevel);
        // A stream 9 message is never answered with another stream 9 message.
        if (!stream9 && (cfg->devmode & devmode::kNoS9F1) == 0) SendErrorMessage(a, h, kS9, kS9F1);
        return kUnknownDevice;
    }
    // `xerr1` holding kTooLarge marks a body cut by the read.
    if (a.xerr1 == kTooLarge) {
        TraceMessage(a, kTraceMessageTooBig, &h, body.first(static_cast<std::size_t>(len)),
                     kTooLarge, kErrorTraceLevel);
        if (!stream9 && (cfg->devmode & devmode::kNoS9F11) == 0)
            SendErrorMessage(a, h, kS9, kS9F11);
        return kTooLarge;
    }
    return kOk;
}

int RecvHSMSData(acb& a, QdtHead& head, std::span<std::uint8_t> record, int len) noexcept {
    if (!SelectedFor(a, head.header)) {
        if ((a.Settings()->devmode & devmode::kNoReject) == 0) {
            SendRejectMessage(a, head.header, kRejectNotSelected);
        }
        // The message is dropped without reaching the queue.
        return kWrongState;
    }
    const auto body =
        std::span<const std::uint8_t>(record.data() + kQdtHeadSize, static_cast<std::size_t>(len));
    const int check = CheckReceivedData(a, head, body, len);
    head.req = kEvtData;
    // A failed check still delivers the message, with -19 or -7 in `rtn`.
    head.rtn = check;
    const int put = PutReceivedRecord(a, head, record, len);
    // The message is counted even when the put failed.
    StatisticsCount(a, kStatReceived, head.header, body);
    // A queue failure takes precedence over the check result.
    return put < 0 ? put : check;
}

int SendRejectMessage(acb& a, const SecsHeader& rejected, int reason) noexcept {
    const int rc = PutSendRequest(a, kReqRejectReq, reason, rejected);
    // Trace level 1 on a failed put, otherwise 3.
    QXWTraceWrite(__FILE__, __LINE__, __func__, &a.trcp, 0, rc < 0 ? 1 : 3, "CT",
                  "SendRejectMessage 3.00 QSend HSMS (Reject) Q.req=%d .rtn=%d .len=%u qrtn=%d",
                  kReqRejectReq, reason, static_cast<unsigned>(kQdtHeadSize), rc);
    return rc;
}
