#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "comm/block/acb_types.h"
#include "comm/block/modes.h"
#include "comm/engine/control_engine.h"
#include "comm/transact/statistics.h"
#include "comm/transact/transact.h"
#include "net/tcp/socket.h"
#include "util/base/result.h"
#include "util/base/thread.h"
#include "util/trace/trace.h"

using namespace qx;

namespace {

// Serves the statistics requests the application set in its block; each bit
// is cleared before it is served.
void ServeStatisticsRequests(acb& a) {
    if (a.acbu == nullptr) return;
    std::atomic<int>& requests = a.acbu->acbuo;
    if (requests.fetch_and(~kOptionStatReset) & kOptionStatReset) StatisticsReset(a);
    if (requests.fetch_and(~kOptionStatReport) & kOptionStatReport) StatisticsReport(a, kStatText);
    if (requests.fetch_and(~kOptionStatReportComma) & kOptionStatReportComma) {
        StatisticsReport(a, kStatComma);
    }
}

// Starts one worker on the block; its end wakes the control loop at once.
int StartWorker(acb& a, Thread& thread, int (*body)(acb&) noexcept, const char* label,
                const char* name) {
    int rc = kFailed;
    try {
        rc =
            thread.Start(static_cast<std::size_t>(a.thstacksys > 0 ? a.thstacksys : 0), [&a, body] {
                body(a);
                EngineNotify(a);
            });
    } catch (...) {
        rc = kNoMemory;
    }
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT",
                  "  For %-8s [%s(%s)] .. (%d.%ld)", label, name, a.xarg, rc,
                  static_cast<long>(rc == 0 ? thread.NativeHandle() : 0));
    return rc;
}

// Shortest wait of a pass, so that a report that cannot be queued yet (its
// entry stays expired) does not spin the loop.
constexpr int kMinPassMs = 10;

// Waits until the next timer is due, INTER1 at most, or until a timer armed
// for earlier, a state change, a stop or a statistics request ends the wait.
void WaitForNextPass(acb& a, int state) {
    const bool selected = state == kSelected || state == kDeselecting;
    std::int64_t due = TickMs() + std::max(a.Settings()->inter1, 1);
    if (a.eng) {
        a.eng->timerArmed.store(false);
        a.eng->plannedWakeMs.store(due);
    }
    const auto sooner = [&due](std::int64_t t) {
        if (t > 0 && t < due) due = t;
    };
    if (state == kSelected) sooner(LinkTestDue(a));
    if (!TxTableDisabled(a)) sooner(TxNextExpiry(a, !selected));
    if (a.eng) a.eng->plannedWakeMs.store(due);
    const auto wait = std::max<std::int64_t>(due - TickMs(), kMinPassMs);
    EngineWait(a, static_cast<int>(wait), [&a, state] {
        return a.fexit.load() != 0 || a.xstat.load() != state ||
               (a.eng && a.eng->timerArmed.load()) ||
               (a.acbu != nullptr &&
                (a.acbu->acbuo.load() & (kOptionStatReset | kOptionStatReport | kOptionStatReportComma)));
    });
}

// A queue lock taken over from a process that died holding it: the ring stays
// usable as it was left; each takeover is written to the error trace once.
void TraceLockRecoveries(acb& a, int& seen) {
    int now = 0;
    for (QueueObject* q : {a.qrp, a.qsp, a.qcp}) {
        const int n = q != nullptr ? QXQLockRecoveries(q) : 0;
        if (n > 0) now += n;
    }
    if (now == seen) return;
    for (TraceContext* ctx : {&a.trce, &a.trcp}) {
        QXWTraceWrite(__FILE__, __LINE__, nullptr, ctx, 0, 1, "CT",
                      "[ERROR] Queue lock taken over from a process that died holding it "
                      "(%d,%d) on %d,%d,%d",
                      now - seen, 0, Step(a.xeps0), Step(a.xeps1), Step(a.xeps2));
    }
    seen = now;
}

void ControlLoop(acb& a) {
    int recovered = 0;  // takeovers written so far (the first pass writes earlier ones)
    while (a.fexit.load() == 0) {
        TraceLockRecoveries(a, recovered);
        const int state = a.xstat.load();
        if (state == kSelected) ContLinkTest(a);
        if (state == kSelected || state == kDeselecting) {
            ContT3TO(a);
        } else {
            ContT3TOUnselected(a);
        }
        const std::int64_t now = EngineMonoSeconds(a);
        if (a.xfa + a.Settings()->inter3 < now) {
            ContHousekeeping(a);
            MDMssgTable(a, kMdTableRetry);
            a.xfa = now;
        }
        ServeStatisticsRequests(a);
        WaitForNextPass(a, state);
    }
}

}  // namespace

int ContMain(acb& a, const char* ini, const char* section, acb* acbu, QueueObject* qr,
             QueueObject* qs, QueueObject* qc, TraceCallback fnctrc, std::uint64_t fnctrcud,
             const EngineHooks* hooks) noexcept {
    int rc = ContOpen(a, kOpenEngineThread, ini, section, qr, qs, qc, fnctrc, fnctrcud, hooks);
    if (rc == kAlreadyOpen) return rc;  // someone else's engine: leave it alone
    Thread recv;
    Thread send;
    if (rc == kOk) {
        SetStep(a.xeps0, 420);
        a.acbu = acbu;
        if (acbu != nullptr) {
            a.omode = acbu->omode;
            a.xapp = acbu->xapp;
        }
        MDMssgTable(a, kMdTableLoad);

        std::snprintf(a.xarg, sizeof a.xarg, "%016" PRIx64,
                      static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&a)));
        QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT",
                      "Wakeup processing thread acb=0x%016llx acbu=0x%016llx",
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&a)),
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(acbu)));
        rc = StartWorker(a, recv, &ThreadRecv, "receive", "QXSCThreadRecv");
        if (rc == kOk) rc = StartWorker(a, send, &ThreadSend, "send", "QXSCThreadSend");
        if (rc != kOk) {
            QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT", "ContMain 8.00 rtn=%d",
                          rc);
            if (rc > 0) rc = kFailed;
        } else {
            SetStep(a.xeps0, 430);
            if ((a.Settings()->secsmode & secsmode::kReverseLookup) == 0) QXNSetOption(1, 1);
            if (a.xfa == 0) a.xfa = -a.Settings()->inter3;
            if (a.statisinfo & 1) StatisticsCreate(a);
            if (a.eng && a.eng->hooks.running) a.eng->hooks.running();
            ControlLoop(a);
            StatisticsRelease(a);
        }
    }

    EngineStop(a);
    recv.Join();
    send.Join();
    SetStep(a.xeps0, 480);
    while (!EngineWait(a, a.Settings()->inter0 > 0 ? a.Settings()->inter0 : 300,
                       [&a] { return a.sexec.load() == 0; })) {
    }
    if (rc < 0) SetStep(a.xerr, rc);
    ContClose(a);
    a.eng.reset();
    return rc;
}
