#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "comm/block/modes.h"
#include "comm/commtrace/commtrace.h"
#include "comm/enginecore/engine_side.h"
#include "comm/hsmsstate/hsms_state.h"
#include "comm/secs1/qxs232c.h"
#include "comm/secs1engine/engine_records.h"
#include "comm/secs1engine/secs1_engine.h"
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

int SendSECSData(acb& a, QdtHead& request, std::span<const std::uint8_t> body) noexcept {
    SetStep(a.xeps2, 560);
    if (a.xstat.load() != kSelected) return kWrongState;
    SecsHeader& head = request.header;
    if (a.srcid0 == a.srcid1 && (head.Function() & 1) != 0) {
        NewSystemBytes(a, head, a.srcid1);
    }
    SetStep(a.xeps2, 561);
    if (const int rc = TXAdd(a, head); rc < 0) return rc;

    SetStep(a.xeps2, 562);
    const int length = static_cast<int>(body.size());
    const int rc = QXS232CWrite(a, &head, body.data(), length);
    ProcessSummary(a, kTraceSend, &head, rc < 0 ? rc : length, 4);

    SetStep(a.xeps2, 563);
    SecsHeader reply = head;
    reply.function = static_cast<std::uint8_t>(head.function + 1);
    SearchDel(a, reply, rc >= 0, {});
    StatisticsCount(a, kStatSent, head, body);
    return rc < 0 ? rc : kOk;
}

void SendSECSProc(acb& a) noexcept {
    SetStep(a.xeps2, 551);
    std::vector<std::uint8_t> record;
    try {
        record.resize(Secs1RecordSize(a));
    } catch (const std::bad_alloc&) {
        EngineErrorLine(a, __FILE__, __LINE__,
                        "[ERROR] SendSECS: Memory allocate (%d.%d) on %d,%d,%d", kNoMemory, 0,
                        Step(a.xeps0), Step(a.xeps1), Step(a.xeps2));
        return;
    }
    const int getFlags = static_cast<int>(a.quemode) & kQueGetSkipStale;

    a.fbrk1.store(0);
    int opened = a.xstat.load();
    int last = 0;
    for (;;) {
        if (a.fexit.load() != 0 || a.fbrk1.load() != 0) break;
        const int state = a.xstat.load();
        if (state == kNotConnected && opened != kNotConnected) break;
        if (state != kNotConnected) opened = state;

        SetStep(a.xeps2, 552);
        const int n =
            QXQGet(a.qsp, getFlags, record.data(), static_cast<int>(record.size()), nullptr);
        if (n == kQueueEmpty) {
            if (QXQWait(a.qsp, a.inter0) == kTerminate) {
                EngineWait(a, a.inter0, [&] { return a.fexit.load() != 0 || a.fbrk1.load() != 0; });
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
                    rc = SendSECSData(a, request, body);
                    break;
                case kReqComment:
                    WriteComment(a, request, body);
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
        if (a.fexit.load() != 0 || a.fbrk1.load() != 0) continue;

        if (request.req == kReqData) {
            if (const int kind = SendFailureKind(rc); kind >= 0) {
                TraceLineFailure(a, kind, request.header);
            }
        }
        if ((request.mode & kQdtModePostResult) != 0) {
            SetStep(a.xeps2, 554);
            request.rtn = rc;
            if (const int put = PutHeadOnly(a.qcp, request); put < 0) {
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
    while (!EngineWait(a, a.inter1 > 0 ? a.inter1 : 1000,
                       [&] { return a.xstat.load() != 0 || a.fexit.load() != 0; })) {
    }
    SendSECSProc(a);
    EngineStop(a);
    a.sexec.fetch_and(~2);
    EngineNotify(a);
    return 0;
}
