// QXSCommOpen: loads the parameters, opens the user trace and the three
// queues, starts the callback threads and the control engine.
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "comm/api/app_side.h"
#include "comm/api/control_program.h"
#include "comm/api/definitions.h"
#include "comm/api/engine_entry.h"
#include "comm/api/engine_link.h"
#include "comm/api/qxscomm.h"
#include "comm/api/version.h"
#include "comm/block/link_state.h"
#include "comm/block/modes.h"
#include "comm/block/view_lock.h"
#include "comm/params/qxslib.h"
#include "queue/store/queue.h"
#include "util/base/clock.h"
#include "util/base/lock.h"
#include "util/base/result.h"

extern char** environ;

namespace qx {
namespace {

constexpr int kResultQueueRecordSize = 64;
// Longest wait of open for the engine (thread start or separate program).
constexpr int kStartSettleMs = 500;

const char* LineEnd(const acb& a) noexcept {
    return (a.Settings()->trcuattr & kTraceAttrCrLf) != 0 ? "\r\n\r\n" : "\n\n";
}

// Checks of the open mode against the parameters; 0 or -22.
int CheckMode(const acb& a, int xmode) noexcept {
    if (xmode == 0) return kInvalid;
    if ((a.Settings()->devmode & devmode::kNoDeviceCheck) == 0 && a.ndev <= 0) return kInvalid;
    const std::uint32_t store = a.quemode & kQueStoreMask;
    if (store == kQueStoreInProcess && xmode != kOpenEngineThread) return kInvalid;
    if (store == kQueStoreShared && xmode == kOpenEngineThread) return kInvalid;
    return kOk;
}

void OpenUserTrace(acb& a) {
    const auto cfg = a.Settings();
    if ((cfg->trcuout & 3) == 0) return;
    const std::string path = TraceFilePath(a, 'u');
    char title[160];
    std::snprintf(title, sizeof title, "VER:%s(%dbit) QXSComm DATE:%s", kQxsVersion,
                  kQxsPointerBits, kQxsDate);
    const int mode =
        kTraceModeSerialise | kTraceModeLocalLock | static_cast<int>(cfg->trcuout & 0x70);
    if (QXWTraceOpen(&a.trcu, mode, path.c_str(), title, cfg->trcusize) == 0) {
        QXWTraceSet(&a.trcu, static_cast<int>(cfg->trcuout), static_cast<int>(cfg->trcuattr),
                    cfg->trculevel, cfg->trcusize);
    }
}

void WriteStartLines(acb& a, int mode) {
    QXS_UTRACE(a, 1, "CT", "RE-Daruduv [QXS:%s(%dbit) DATE:%s by %s] .. [%s %s]", kQxsVersion,
               kQxsPointerBits, kQxsDate, kQxsBuildTool, kQxsBuildDate, kQxsBuildTime);
    QXWTraceWrite(__FILE__, __LINE__, __func__, &a.trcu, kTraceLiteral, 1, "CT", "%s", LineEnd(a));
    QXS_UTRACE(a, 1, "CT",
               "RE-Daruduv SECS/HSMS Communication library [QXS:%s(%dbit) DATE:%s by %s] .. "
               "[%s %s] Start",
               kQxsVersion, kQxsPointerBits, kQxsDate, kQxsBuildTool, kQxsBuildDate, kQxsBuildTime);
    QXS_UTRACE(a, 1, "CT", "  File:%s.  Sect:%s.  Mode:0x%04x", a.xini, a.xsect, mode);
}

int OpenQueue(acb& a, QueueObject& q, char kind, int size, const char* label) {
    const std::string name = QueueFilePath(a, kind);
    int rc;
    {
        const auto change = ChangeBlockView(&a);
        rc = QXQOpen(&q, static_cast<int>(a.quemode & 0xF0), name.c_str(), size, a.querec);
    }
    if (rc < 0) return rc;
    QXS_UTRACE(a, 1, "CT", "  Queue for %-11s:%s.  size:%4d  rec:%4d", label, name.c_str(), size,
               a.querec);
    return kOk;
}

void Drain(QueueObject& q) noexcept {
    std::uint8_t rec[64];
    while (QXQGet(&q, kQueGetKeepBuffer, rec, 60, nullptr) >= 0) {
    }
}

int StartCallbackThreads(acb& a, CommAppSide& side, RecvCallback cbrecv, std::uint64_t recv_user,
                         SendCallback cbsend, std::uint64_t send_user) {
    const auto stack = static_cast<std::size_t>(a.thstackusr > 0 ? a.thstackusr : 0);
    if (cbrecv != nullptr) {
        a.cbrecv = cbrecv;
        a.cbrecvud = recv_user;
        const int rc = side.recv_thread.Start(stack, [&a] { (void)QXSCommCBRecv(&a); });
        QXS_UTRACE(a, 1, "CT", "  For receive     callback [QXSCommCBRecvProc(%s)] .. (%d.%ld)",
                   a.xarg, rc, static_cast<long>(side.recv_thread.NativeHandle()));
        if (rc < 0) return rc;
    }
    if (cbsend != nullptr) {
        a.cbsend = cbsend;
        a.cbsendud = send_user;
        const int rc = side.send_thread.Start(stack, [&a] { (void)QXSCommCBSend(&a); });
        QXS_UTRACE(a, 1, "CT", "  For send result callback [QXSCommCBSendProc(%s)] .. (%d.%ld)",
                   a.xarg, rc, static_cast<long>(side.send_thread.NativeHandle()));
        if (rc < 0) return rc;
    }
    return kOk;
}

int StartControlThread(acb& a, CommAppSide& side, const char* ini, const char* section) {
    const ControlThreadEntry entry = GetControlThreadEntry();
    if (entry == nullptr) return kNotFound;
    // The engine gets the addresses as they are; the text is for the trace only.
    EngineStart start{ini, section, &a, &a.qr, &a.qs, &a.qc, a.fnctrc, a.fnctrcud};
    const std::string line = EngineStartText(start);
    const auto stack = static_cast<std::size_t>(a.thstacksys > 0 ? a.thstacksys : 0);
    CommAppSide* s = &side;
    // The thread owns its copy of the record for its whole run.
    const int rc = side.control_thread.Start(stack, [s, entry, start = std::move(start)] {
        {
            std::lock_guard lock(s->start_mu);
            s->control_started = true;
        }
        s->start_cv.notify_all();
        (void)entry(start);
    });
    QXS_UTRACE(a, 1, "CT", "  For QXS control thread   [QXSCCBProc(%s)] .. (%d.%ld)", line.c_str(),
               rc, static_cast<long>(side.control_thread.NativeHandle()));
    if (rc < 0) return rc;
    // Event-driven form of the settle time: go on as soon as the engine runs.
    std::unique_lock lock(side.start_mu);
    side.start_cv.wait_for(lock, std::chrono::milliseconds(kStartSettleMs),
                           [s] { return s->control_started; });
    return kOk;
}

// The arguments of open besides the block.
struct OpenArgs {
    int mode;
    const char* ini;
    const char* section;
    RecvCallback cbrecv;
    std::uint64_t recv_user;
    SendCallback cbsend;
    std::uint64_t send_user;
    TraceCallback fnctrc;
    std::uint64_t trace_user;
};

// The parameters are read: the block is loaded, with its definitions.
void MarkLoaded(acb& a, int mode) {
    a.xmtime = IniModTime(a);
    a.xfa = QXWTimeNow();
    SetLinkState(a, kNotConnected);
    SetStep(a.xeps0, 112);
    (void)LoadDefinitions(a, mode);
    a.omode = mode;
    a.state.store(kAcbLoaded);
}

// The block is open from here on: its mode words and the trace callback.
void MarkOpen(acb& a, const OpenArgs& o, int xmode) {
    SetStep(a.xeps0, 114);
    a.state.store(kAcbOpen);
    a.xapp = (o.mode >> 16) & 3;
    a.xmode = xmode;
    a.acbu = &a;
    a.pid = static_cast<int>(::getpid());
    a.fnctrc = o.fnctrc;
    a.fnctrcud = o.trace_user;
    QXWSetMultiThread(true);
}

// The receive, send and send-result queues, the first and last emptied; an
// application that attaches to a running engine (mode 1) keeps the messages
// that waited for it in the receive queue.
// Queue codes are the queue library's own; they are returned as they are.
int OpenQueues(acb& a, int xmode) {
    SetStep(a.xeps0, 117);
    int rc;
    if ((rc = OpenQueue(a, a.qr, 'r', a.quesize, "receive")) < 0) return rc;
    if ((rc = OpenQueue(a, a.qs, 's', a.quesize, "send")) < 0) return rc;
    if ((rc = OpenQueue(a, a.qc, 'c', kResultQueueRecordSize, "send result")) < 0) return rc;
    if (xmode != kOpenEngineElsewhere) Drain(a.qr);
    Drain(a.qc);
    a.sendclaims.Clear();
    return kOk;
}

// The callback threads, then the control engine as a thread or a program.
int StartThreads(acb& a, CommAppSide& side, const OpenArgs& o, int xmode) {
    SetStep(a.xeps0, 118);
    std::snprintf(a.xarg, sizeof a.xarg, "%016" PRIxPTR, reinterpret_cast<std::uintptr_t>(&a));
    int rc;
    if (xmode == kOpenEngineProgram || xmode == kOpenEngineElsewhere) {
        // The engine runs elsewhere: its first answer brings the link states,
        // before any waiting message reaches the application.
        if (xmode == kOpenEngineProgram) {
            SetStep(a.xeps0, 120);
            if ((rc = StartControlProgram(a, side, a.xini, a.xsect)) < 0) return rc;
        }
        SetStep(a.xeps0, 121);
        if ((rc = AwaitEngineAnswer(a, side, kEngineAnswerMs)) < 0) return rc;
        if ((rc = StartEngineWatch(a, side)) < 0) return rc;
    }
    rc = StartCallbackThreads(a, side, o.cbrecv, o.recv_user, o.cbsend, o.send_user);
    if (rc < 0) return rc;

    const char* ini_used = a.xini;
    const char* section_used = a.xsect;
    // From here on the callback threads record their own steps in the block too.
    if (xmode == kOpenEngineThread) {
        SetStep(a.xeps0, 119);
        rc = StartControlThread(a, side, ini_used, section_used);
        if (rc < 0) return rc;
    }
    return kOk;
}

// A serial SECS-I line is ready once open; over TCP only while a peer is
// connected, which the engine reports when it happens.
void ShowLineReady(acb& a) {
    SetStep(a.xeps0, 130);
    if ((a.Settings()->secsmode & (secsmode::kHsms | secsmode::kSecs1OverTcp)) == 0) {
        SetLinkState(a, kSelected);
    }
    SetStep(a.xeps0, 131);
}

int Open(acb& a, const OpenArgs& o) {
    SetStep(a.xeps0, 110);
    if (a.IsOpen()) return kAlreadyOpen;

    SetStep(a.xeps0, 111);
    int rc = QXSLibLoadParams(&a, o.ini, o.section);
    if (rc < 0) return rc;
    CommAppSide* side = AppSide(a);
    if (side == nullptr) return kNoMemory;
    MarkLoaded(a, o.mode);
    if ((o.mode & kOpenParamsOnly) != 0) return kOk;

    SetStep(a.xeps0, 113);
    const int xmode = o.mode & kOpenEngineMask;
    rc = CheckMode(a, xmode);
    if (rc < 0) return rc;
    MarkOpen(a, o, xmode);

    SetStep(a.xeps0, 115);
    OpenUserTrace(a);
    WriteStartLines(a, o.mode);

    SetStep(a.xeps0, 116);
    if (a.proclock.Init() < 0 || a.wrlock.Init() < 0 || a.trclock.Init() < 0) return kNoMemory;
    if ((rc = OpenQueues(a, xmode)) < 0) return rc;
    if ((rc = StartThreads(a, *side, o, xmode)) < 0) return rc;
    ShowLineReady(a);
    return kOk;
}

}  // namespace
}  // namespace qx

int QXSCommOpen(qx::acb* a, int mode, const char* ini, const char* section, qx::RecvCallback cbrecv,
                std::uint64_t cbrecv_user, qx::SendCallback cbsend, std::uint64_t cbsend_user,
                qx::TraceCallback fnctrc, std::uint64_t fnctrc_user) noexcept {
    if (a == nullptr) return qx::kInvalid;
    int rc;
    try {
        rc = qx::Open(*a, {mode, ini, section, cbrecv, cbrecv_user, cbsend, cbsend_user, fnctrc,
                           fnctrc_user});
    } catch (...) {
        rc = qx::kNoMemory;
    }
    if (rc < 0) {
        const int step = qx::Step(a->xeps0);
        qx::TraceFault(*a, "CommOpen", rc);
        (void)QXSCommClose(a, 0);
        // The closed block keeps where and why the open failed.
        qx::SetStep(a->xerr, rc);
        qx::SetStep(a->xeps0, step);
    }
    return rc;
}
