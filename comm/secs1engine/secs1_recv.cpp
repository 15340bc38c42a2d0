#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "comm/block/modes.h"
#include "comm/block/queue_room.h"
#include "comm/commtrace/commtrace.h"
#include "comm/enginecore/engine_side.h"
#include "comm/hsmsstate/hsms_state.h"
#include "comm/params/qxslib.h"
#include "comm/secs1/qxs232c.h"
#include "comm/secs1engine/engine_records.h"
#include "comm/secs1engine/secs1_engine.h"
#include "comm/transact/statistics.h"
#include "comm/transact/transact.h"
#include "util/base/clock.h"
#include "util/base/result.h"

using namespace qx;

namespace {

constexpr const char* kRecvError = "[ERROR] RecvSECS";
constexpr int kHeaderOffset = 16;  // SecsHeader inside the qdt head

void LogDataError(acb& a, int code) {
    const char* format = nullptr;
    switch (code) {
        case kWrongState:
            format = "%s: Illegal receive sequence   (%d,%d) on %d,%d,%d";
            break;
        case kUnknownDevice:
            format = "%s: Undefined device id        (%d,%d) on %d,%d,%d";
            break;
        case kTooLarge:
            format = "%s: Received message too large (%d,%d) on %d,%d,%d";
            break;
        default:
            format = "%s: Internal receive queue put (%d,%d) on %d,%d,%d";
            break;
    }
    EngineErrorLine(a, __FILE__, __LINE__, format, kRecvError, code, -QXWLastError(), Step(a.xeps0),
                    Step(a.xeps1), Step(a.xeps2));
}

// The received-data check of a SECS-I message: only the device id counts,
// since the line never hands over a truncated message.
int CheckReceivedSecs1(acb& a, const SecsHeader& head, std::span<const std::uint8_t> body) {
    const auto cfg = a.Settings();
    if ((cfg->devmode & devmode::kNoDeviceCheck) != 0) return kOk;
    if (QXSLibDeviceIndex(&a, head.device) >= 0) return kOk;
    TraceMessage(a, kTraceIllDevice, &head, body, static_cast<int>(body.size()), 2);
    if (head.Stream() != 9 && (cfg->devmode & devmode::kNoS9F1) == 0) {
        SendErrorMessage(a, head, 9, 1);
    }
    return kUnknownDevice;
}

SecsHeader HeaderOf(std::span<const std::uint8_t> record) {
    SecsHeader h;
    std::memcpy(&h, record.data() + kHeaderOffset, sizeof h);
    return h;
}

int PutMessage(acb& a, std::span<std::uint8_t> record, int length, int rtn) {
    QdtHead head;
    head.req = kEvtData;
    head.rtn = rtn;
    head.len = length;
    head.header = HeaderOf(record);
    WriteRecordHead(record, head);
    record[kQdtHeadSize + length] = 0;
    record[kQdtHeadSize + length + 1] = 0;
    // The ENQ of this message was answered only with room in the queue; a T3
    // report may have taken it since, so wait rather than drop the message.
    return PutReceivedData(a, record.data(), QdtPutLength(length), &a.fbrk0, "RecvSECS");
}

// A status record waits for a free slot like a message, but needs no reserve.
int PutStatus(acb& a, const QdtHead& head) {
    std::array<std::uint8_t, kQdtHeadSize> record{};
    WriteRecordHead(record, head);
    return PutReceivedEvent(a, record.data(), kQdtHeadSize, &a.fbrk0, "RecvSECS");
}

}  // namespace

int RecvSECSData(acb& a, std::span<std::uint8_t> record, int length) noexcept {
    SetStep(a.xeps1, 510);
    if (length < 0 || record.size() < static_cast<std::size_t>(length) + kQdtOverhead) {
        return kInvalid;
    }
    if (a.xstat.load() != kSelected) return kWrongState;
    const SecsHeader head = HeaderOf(record);
    const auto body = std::span<const std::uint8_t>(record).subspan(kQdtHeadSize, length);

    SetStep(a.xeps1, 511);
    const int check = CheckReceivedSecs1(a, head, body);
    SetStep(a.xeps1, 512);
    const int put = PutMessage(a, record, length, check);
    StatisticsCount(a, kStatReceived, head, body);
    return put < 0 ? put : check;
}

namespace {

// What the receive loop does after one read.
enum class Next { kGoOn, kLeave };

// A failed read goes to the application as a status record with the code.
Next ReportReadFailure(acb& a, const SecsHeader& head, int n) {
    SetStep(a.xeps1, 503);
    if (n == kNotOpen) return Next::kLeave;  // the line is gone; nothing more will come
    const int kind = ReceiveFailureKind(n);
    if (kind >= 0) TraceLineFailure(a, kind, head);
    QdtHead status;
    status.req = kEvtData;
    status.rtn = n;
    status.header = head;
    if (const int put = PutStatus(a, status); put < 0) {
        LogDataError(a, put);
        return Next::kLeave;
    }
    // A connection that cannot be made again fails every read at once:
    // pace the retries instead of flooding the receive queue.
    if (n == kPeerClosed) {
        EngineWait(a, a.Settings()->inter1,
                   [&] { return a.fexit.load() != 0 || a.fbrk0.load() != 0; });
    }
    return Next::kGoOn;
}

// A reply without an open transaction: traced, answered with S9F7 (unless
// turned off) and queued with -14.
Next PassUnexpected(acb& a, std::span<std::uint8_t> record, const SecsHeader& head,
                    std::span<const std::uint8_t> body, int n) {
    TraceMessage(a, kTraceUnexpectedMessage, &head, body, n, 2);
    ProcessSummary(a, kTraceUnexpectedMessage, &head, n, 2);
    if ((a.Settings()->devmode & devmode::kNoS9F7) == 0) SendErrorMessage(a, head, 9, 7);
    if (const int put = PutMessage(a, record, n, kNoTransaction); put < 0) {
        LogDataError(a, put);
        return Next::kLeave;
    }
    return Next::kGoOn;
}

// A message read whole: matched against the open transactions and queued.
Next TakeMessage(acb& a, std::span<std::uint8_t> record, const SecsHeader& head, int n) {
    std::memcpy(record.data() + kHeaderOffset, &head, sizeof head);
    const auto body =
        std::span<const std::uint8_t>(record.data() + kQdtHeadSize, static_cast<std::size_t>(n));
    SetStep(a.xeps1, 504);
    if (SearchDel(a, head, false, body) == kNotFound)
        return PassUnexpected(a, record, head, body, n);
    SetStep(a.xeps1, 505);
    const int rc = RecvSECSData(a, record, n);
    if (rc < 0) {
        LogDataError(a, rc);
        // Only a failed put ends the loop; a refused message does not.
        if (rc != kWrongState && rc != kUnknownDevice && rc != kTooLarge) return Next::kLeave;
    }
    return Next::kGoOn;
}

}  // namespace

void RecvSECSProc(acb& a) noexcept {
    SetStep(a.xeps1, 501);
    std::vector<std::uint8_t> record;
    try {
        record.resize(Secs1RecordSize(a));
    } catch (const std::bad_alloc&) {
        EngineErrorLine(a, __FILE__, __LINE__,
                        "[ERROR] RecvSECS: Memory allocate (%d.%d) on %d,%d,%d", kNoMemory, 0,
                        Step(a.xeps0), Step(a.xeps1), Step(a.xeps2));
        return;
    }
    const int capacity = static_cast<int>(record.size()) - 36;
    std::uint8_t* const body = record.data() + kQdtHeadSize;

    a.fbrk0.store(0);
    int last = 0;
    while (a.fexit.load() == 0 && a.fbrk0.load() == 0) {
        SetStep(a.xeps1, 502);
        SecsHeader head{};
        const int n = QXS232CRead(a, &head, body, capacity);
        ProcessSummary(a, kTraceReceive, &head, n, 4);
        if (a.fexit.load() != 0 || a.fbrk0.load() != 0) break;
        last = n;
        const Next next = n < 0 ? ReportReadFailure(a, head, n) : TakeMessage(a, record, head, n);
        if (next == Next::kLeave) break;
    }

    if (a.fbrk0.load() != 0) {
        QdtHead brk;
        brk.req = kEvtBreak;
        brk.rtn = last;
        PutHeadOnly(a.qrp, brk);
    }
}

namespace {

// Opens the line again every INTER2 ms after a failed open, until it opens
// or a stop or break request comes. Returns 0 once open, else the last code.
int RetryOpen(acb& a, const Secs1Options& options, int rc) {
    const auto stop = [&] { return a.fexit.load() != 0 || a.fbrk0.load() != 0; };
    while (!EngineWait(a, a.Settings()->inter2 > 0 ? a.Settings()->inter2 : 100, stop)) {
        rc = QXS232COpen(a, options);
        if (rc >= 0) {
            TraceStatus(a, kTraceInitialize, rc, 2);
            ProcessSummary(a, kTraceInitialize, nullptr, rc, 1);
            return rc;
        }
        // The application may have shown the link ready meanwhile: it is not.
        ContHSMSSetupDStat(a, kNotConnected);
    }
    return rc;
}

// Follows the line's connection: ready (state 3) only while a peer (or the
// serial device) is there, and a Connected record with the peer's address, or
// a Not connected record, on the receive queue for each change.
void FollowConnection(acb& a, const char* peer) noexcept {
    QdtHead event;
    if (peer == nullptr) {
        ContHSMSSetupDStat(a, kNotConnected);
        event.req = kEvtDisconnected;
        (void)PutHeadOnly(a.qrp, event);
        return;
    }
    if (a.fexit.load() == 0) ContHSMSSetupDStat(a, kSelected);
    EngineNotify(a);
    event.req = kEvtConnected;
    // The peer text, NUL included, is the record's body.
    std::array<std::uint8_t, kHostSize> text{};
    const std::size_t n = strnlen(peer, text.size() - 1);
    std::memcpy(text.data(), peer, n);
    event.len = static_cast<int>(n + 1);
    std::array<std::uint8_t, kQdtOverhead + kHostSize> record{};
    const int put = QdtBuild(record, event, std::span(text.data(), n + 1));
    if (put >= 0) (void)QXQPut(a.qrp, 0, record.data(), put);
}

}  // namespace

int RecvSECS(acb& a) noexcept {
    a.sexec.fetch_or(1);
    SetStep(a.xeps1, 500);
    Secs1Options options;
    if (a.eng) options.second = a.eng->hooks.secs1Second;
    options.room = [&a](std::chrono::milliseconds limit) {
        return WaitReceiveRoom(a, static_cast<int>(limit.count()), &a.fbrk0);
    };
    options.on_connection = [&a](const char* peer) { FollowConnection(a, peer); };
    // Over TCP the line is ready only while a peer is connected (the hook says when).
    const bool tcp = (a.Settings()->secsmode & secsmode::kSecs1OverTcp) != 0;
    const int rc = QXS232COpen(a, options);
    TraceStatus(a, kTraceInitialize, rc, 2);
    ProcessSummary(a, kTraceInitialize, nullptr, rc, 1);

    if (rc < 0) {
        // Reported once; the line is then tried again until it opens.
        QdtHead status;
        status.req = kEvtData;
        status.rtn = rc;
        const int put = PutHeadOnly(a.qrp, status);
        if (put < 0) {
            EngineErrorLine(a, __FILE__, __LINE__,
                            "[ERROR] RecvSECS: Internal receive queue put (%d,%d) on %d,%d,%d", put,
                            -QXWLastError(), Step(a.xeps0), Step(a.xeps1), Step(a.xeps2));
        }
        ContHSMSSetupDStat(a, kNotConnected);
    } else if (a.fexit.load() == 0 && !tcp) {
        ContHSMSSetupDStat(a, kSelected);
    }
    // Data requests held by the send loop go on now: sent, or refused (-42).
    if (a.eng) a.eng->secs1Tried.store(true);
    EngineNotify(a);
    const int opened = rc < 0 ? RetryOpen(a, options, rc) : rc;
    if (opened >= 0 && a.fexit.load() == 0) {
        if (rc < 0 && !tcp) ContHSMSSetupDStat(a, kSelected);
        EngineNotify(a);
        RecvSECSProc(a);
    }

    SetStep(a.xeps1, 518);
    EngineCloseLine(a);
    ContHSMSSetupDStat(a, kNotConnected);
    EngineStop(a);
    if (rc < 0) SetStep(a.xerr, rc);
    a.sexec.fetch_and(~1);
    EngineNotify(a);
    return rc < 0 ? rc : 0;
}
