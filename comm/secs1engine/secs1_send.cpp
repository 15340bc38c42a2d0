#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "comm/block/modes.h"
#include "comm/commtrace/commtrace.h"
#include "comm/enginecore/engine_side.h"
#include "comm/hsmsstate/hsms_state.h"
#include "comm/secs1/qxs232c.h"
#include "comm/secs1engine/engine_records.h"
#include "comm/secs1engine/secs1_engine.h"
#include "comm/secs1engine/send_queue_reader.h"
#include "comm/transact/statistics.h"
#include "comm/transact/transact.h"
#include "util/base/clock.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

using namespace qx;

namespace {

// Request 121: a 32-byte source name, then the text; the header's last word
// is the source line.
void WriteComment(acb& a, const QdtHead& request, std::span<const std::uint8_t> body) {
    std::string source;
    std::string text;
    if (body.size() >= static_cast<std::size_t>(kQdtCommentSourceSize)) {
        const auto* name = reinterpret_cast<const char*>(body.data());
        source.assign(name, strnlen(name, kQdtCommentSourceSize));
        const auto rest = body.subspan(kQdtCommentSourceSize);
        const auto* t = reinterpret_cast<const char*>(rest.data());
        text.assign(t, strnlen(t, rest.size()));
    } else {
        const auto* t = reinterpret_cast<const char*>(body.data());
        text.assign(t, strnlen(t, body.size()));
    }
    QXWTraceWrite(source.empty() ? nullptr : source.c_str(), request.header.transaction, nullptr,
                  &a.trct, 0, 1, "UU", "%s", text.c_str());
}

}  // namespace

int SendSECSData(acb& a, QdtHead& request, std::span<const std::uint8_t> body,
                 const Secs1SendWatch& watch) noexcept {
    const auto cfg = a.Settings();
    SetStep(a.xeps2, 560);
    SecsHeader& head = request.header;
    // A requester in this process that gave up at T3 has been told the send
    // failed: it must never go out now.
    if (a.acbu != nullptr && !a.acbu->sendclaims.Claim(head)) return kNoSendResult;
    if (a.xstat.load() != kSelected) return kWrongState;
    if (cfg->srcid0 == cfg->srcid1 && (head.Function() & 1) != 0) {
        if (const int rc = NewSystemBytes(a, head, cfg->srcid1); rc < 0) return rc;
    }
    SetStep(a.xeps2, 561);
    if (const int rc = TXAdd(a, head); rc < 0) return rc;

    SetStep(a.xeps2, 562);
    const int length = static_cast<int>(body.size());
    const int rc = QXS232CWrite(a, &head, body.data(), length, watch);
    ProcessSummary(a, kTraceSend, &head, rc < 0 ? rc : length, 4);

    SetStep(a.xeps2, 563);
    SecsHeader reply = head;
    reply.function = static_cast<std::uint8_t>(head.function + 1);
    SearchDel(a, reply, rc >= 0, {});
    StatisticsCount(a, kStatSent, head, body);
    return rc < 0 ? rc : kOk;
}

namespace {

// True once the receive side has tried to open the line (or a stop came).
// A data request taken before that waits for it, as the send loop itself did
// before it served the queue; meanwhile a terminate request queued behind it
// is looked for.
bool AwaitFirstOpen(acb& a, SendQueueReader& reader) {
    const auto decided = [&] {
        return a.xstat.load() != kNotConnected || a.fexit.load() != 0 || a.fbrk1.load() != 0 ||
               (a.eng && a.eng->secs1Tried.load());
    };
    while (!decided()) {
        if (reader.TerminateAhead()) return false;
        EngineWait(a, a.Settings()->inter0 > 0 ? a.Settings()->inter0 : 300, decided);
    }
    return true;
}

}  // namespace

void SendSECSProc(acb& a) noexcept {
    SetStep(a.xeps2, 551);
    std::vector<std::uint8_t> record;
    std::optional<SendQueueReader> reader;
    try {
        record.resize(Secs1RecordSize(a));
        reader.emplace(a, record.size());
    } catch (const std::bad_alloc&) {
        EngineErrorLine(a, __FILE__, __LINE__,
                        "[ERROR] SendSECS: Memory allocate (%d.%d) on %d,%d,%d", kNoMemory, 0,
                        Step(a.xeps0), Step(a.xeps1), Step(a.xeps2));
        return;
    }
    const Secs1SendWatch watch = [&reader] { return reader->TerminateAhead(); };

    a.fbrk1.store(0);
    int last = 0;
    // The loop outlives a lost connection (the line is not ready meanwhile and
    // refuses data with -42); the receive thread sets `fexit` when it closes it.
    for (;;) {
        // A terminate request seen ahead by the last send is served now.
        if (reader->TerminateHeld()) EngineStop(a);
        if (a.fexit.load() != 0 || a.fbrk1.load() != 0) break;

        SetStep(a.xeps2, 552);
        const int n = reader->Next(record);
        if (n == kQueueEmpty) {
            if (QXQWait(a.qsp, a.Settings()->inter0) == kTerminate) {
                EngineWait(a, a.Settings()->inter0,
                           [&] { return a.fexit.load() != 0 || a.fbrk1.load() != 0; });
            }
            continue;
        }
        if (n < 0) {
            EngineErrorLine(a, __FILE__, __LINE__,
                            "[ERROR] SendSECS: Internal send queue get (%d,%d) on %d,%d,%d", n,
                            -QXWLastError(), Step(a.xeps0), Step(a.xeps1), Step(a.xeps2));
            break;
        }

        QdtHead request;
        std::span<const std::uint8_t> body;
        int rc = QdtRead(std::span<const std::uint8_t>(record.data(), static_cast<std::size_t>(n)),
                         request, body);
        SetStep(a.xeps2, 553);
        if (rc >= 0 || rc == kTooLarge) {
            switch (request.req) {
                case kReqData:
                    if (!AwaitFirstOpen(a, *reader)) continue;
                    rc = SendSECSData(a, request, body, watch);
                    break;
                case kReqComment:
                    WriteComment(a, request, body);
                    rc = kOk;
                    break;
                case kReqReport:
                    rc = kOk;
                    break;
                case kReqTerminate:
                    EngineStop(a);
                    continue;
                default:
                    rc = kInvalid;
                    break;
            }
        } else {
            rc = kInvalid;
        }
        last = rc;
        if (reader->TerminateHeld() || a.fexit.load() != 0 || a.fbrk1.load() != 0) continue;
        if (request.req == kReqData && rc == kNoSendResult) {
            // Withdrawn by its requester: no result is waited for any more.
            QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 2, "CT",
                          "SendSECS: S%dF%d given up by its sender (T3), not sent",
                          request.header.Stream(), request.header.Function());
            continue;
        }

        if (request.req == kReqData) {
            if (const int kind = SendFailureKind(rc); kind >= 0) {
                TraceLineFailure(a, kind, request.header);
            }
        }
        if ((request.mode & kQdtModePostResult) != 0) {
            SetStep(a.xeps2, 554);
            request.rtn = rc;
            const int put = request.req == kReqReport ? PostStateReport(a, request)
                                                      : PutHeadOnly(a.qcp, request);
            if (put < 0) {
                EngineErrorLine(a, __FILE__, __LINE__,
                                "[ERROR] SendSECS: Internal reply queue put (%d,%d) on %d,%d,%d",
                                put, -QXWLastError(), Step(a.xeps0), Step(a.xeps1), Step(a.xeps2));
                break;
            }
        }
    }

    SetStep(a.xeps2, 559);
    ContHSMSSetupDStat(a, kNotConnected);
    if (a.fbrk1.load() != 0) {
        QdtHead brk;
        brk.req = kEvtBreak;
        brk.rtn = last;
        PutHeadOnly(a.qrp, brk);
    }
}

int SendSECS(acb& a) noexcept {
    a.sexec.fetch_or(2);
    SetStep(a.xeps2, 550);
    // The queue is served from the start, so that a terminate request is acted
    // on while the line is still being opened; data requests wait for the open.
    SendSECSProc(a);
    EngineStop(a);
    a.sexec.fetch_and(~2);
    EngineNotify(a);
    return 0;
}
