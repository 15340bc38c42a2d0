/*
 * Opens a connection's engine block in a fixed order: parameters are loaded and the device ids
 * checked, transactions are allocated and the block is marked open, then OpenRest opens the trace
 * channels, writes the start lines, creates the locks and opens or adopts the three queues. Any
 * failure after the block is marked open goes through ContClose, which releases what the open
 * acquired. Failures before that point return directly. The process lock is held only while the
 * locks and queues are set up, and is released when OpenRest returns.
 */
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "comm/block/modes.h"
#include "comm/engine/control_engine.h"
#include "comm/engine/engine_banner.h"
#include "comm/params/qxslib.h"
#include "comm/qdt/qdt.h"
#include "comm/transact/transact.h"
#include "util/base/clock.h"
#include "util/base/lock.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

using namespace qx;

namespace {

// Serialised, locally locked writing is the base mode of every trace file; OpenChannel adds the
// naming bits of the output setting to it.
constexpr int kTraceOpenMode = kTraceModeSerialise | kTraceModeLocalLock;
constexpr int kResultRecordSize = 64;

void OpenChannel(acb& a, TraceContext& ctx, char kind, std::uint32_t out, std::uint32_t attr,
                 int level, int size) {
    const std::string path = TraceFilePath(a, kind);
    // Bits 0x70 of the output setting are the naming mode; for example, out 0x23 adds 0x20 to the
    // base mode.
    const int mode = kTraceOpenMode | static_cast<int>(out & 0x70);
    // A channel that fails to open is left unconfigured, because its settings and header lines are
    // applied only after a successful open.
    if (QXWTraceOpen(&ctx, mode, path.c_str(), nullptr, size) != 0) return;
    QXWTraceSet(&ctx, static_cast<int>(out), static_cast<int>(attr), level, size);
    QXWTraceSetHeaderLines(&ctx, a.thdr);
}

void OpenTraces(acb& a) {
    const auto cfg = a.Settings();
    // The banner becomes the only header line before any channel opens, so every file opened here
    // starts with it.
    a.thdr.assign(1, EngineBanner());
    // The 't' and 'e' channels share all trct settings and open only when either low bit of
    // trctout is set; the dump limit is applied only when it is positive.
    if (cfg->trctout & 3) {
        OpenChannel(a, a.trct, 't', cfg->trctout, cfg->trctattr, cfg->trctlevel, cfg->trctsize);
        OpenChannel(a, a.trce, 'e', cfg->trctout, cfg->trctattr, cfg->trctlevel, cfg->trctsize);
        if (cfg->trctxdump > 0) QXWTraceSetDumpLimit(&a.trct, cfg->trctxdump);
    }
    if (cfg->trcpout & 3) {
        OpenChannel(a, a.trcp, 'p', cfg->trcpout, cfg->trcpattr, cfg->trcplevel, cfg->trcpsize);
    }
}

// Writes the same text at level 1 to the trct and trcp channels; the 'e' channel gets none of it.
void WriteBoth(acb& a, const char* text) {
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trct, 0, 1, "CT", "%s", text);
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT", "%s", text);
}

int OpenQueue(acb& a, QueueObject& q, char kind, int size, const char* role) {
    const std::string name = QueueFilePath(a, kind);
    // Only the high nibble of quemode goes to the queue open, and every queue uses the record
    // count querec.
    const int rc = QXQOpen(&q, static_cast<int>(a.quemode & 0xF0), name.c_str(), size, a.querec);
    // A failed open is traced at level 1, a successful one at level 5.
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, rc < 0 ? 1 : 5, "CT",
                  "  Queue for %-11s:%s.  size:%4d  rec:%4d", role, name.c_str(), size, a.querec);
    return rc;
}

int OpenQueues(acb& a, QueueObject* qr, QueueObject* qs, QueueObject* qc) {
    // In the in-process mode the application's queue objects are adopted rather than opened, and
    // all three must be given. Nothing is drained in this mode.
    if ((a.quemode & kQueStoreMask) == kQueStoreInProcess) {
        if (qr == nullptr || qs == nullptr || qc == nullptr) return kNoTransaction;
        a.qrp = qr;
        a.qsp = qs;
        a.qcp = qc;
        QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 5, "CT",
                      "  Copy queue acces cotrol blocks");
        return kOk;
    }
    // The queues open in the order receive, send, send result. The first negative code returns at
    // once and leaves the earlier queues for ContClose. The send-result queue uses 64-byte records
    // whatever quesize is.
    if (int rc = OpenQueue(a, a.qr, 'r', a.quesize, "receive"); rc < 0) return rc;
    if (int rc = OpenQueue(a, a.qs, 's', a.quesize, "send"); rc < 0) return rc;
    if (int rc = OpenQueue(a, a.qc, 'c', kResultRecordSize, "send result"); rc < 0) return rc;
    // Requests left over from an earlier run are not this run's to serve.
    std::vector<std::uint8_t> scratch(static_cast<std::size_t>(a.quesize > 0 ? a.quesize : 64));
    // Reads and discards send-queue entries until QXQGet reports none left. The buffer holds
    // quesize bytes, or 64 when quesize is not positive.
    while (QXQGet(&a.qs, 0, scratch.data(), static_cast<int>(scratch.size()), nullptr) >= 0) {
    }
    return kOk;
}

// Creates the locks; the process lock is entered at once and stays held by
// `process` until the open's end.
int CreateLocks(acb& a, std::optional<LockGuard>& process) {
    // HSMS creates shutlock as the second lock and other modes create portlock, so only one of the
    // two is ever set up.
    if (a.proclock.Init() != 0) return kFailed;
    process.emplace(a.proclock.get());
    // If the process lock was not entered, the open fails here before any other lock is created.
    if (!process->Held()) return kFailed;
    QXWTraceWrite(
        __FILE__, __LINE__, nullptr, &a.trcp, 0, 5, "CT", "  Resource for process  :0x%016llx.%d",
        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&a.proclock)), 0);
    const bool hsms = (a.Settings()->secsmode & secsmode::kHsms) != 0;
    BlockLock& second = hsms ? a.shutlock : a.portlock;
    if (second.Init() != 0) return kFailed;
    QXWTraceWrite(
        __FILE__, __LINE__, nullptr, &a.trcp, 0, 5, "CT",
        hsms ? "  Resource for shutdown :0x%016llx" : "  Resource for port     :0x%016llx",
        static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&second)));
    if (a.trclock.Init() != 0) return kFailed;
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 5, "CT",
                  "  Resource for trace    :0x%016llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(&a.trclock)));
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 5, "CT",
                  "  Queue open mode       :0x%08x", a.quemode);
    return kOk;
}

int OpenRest(acb& a, const char* ini, const char* section, QueueObject* qr, QueueObject* qs,
             QueueObject* qc) {
    const auto cfg = a.Settings();
    OpenTraces(a);

    // xfd holds the day that old-file removal last handled. Opening after the time of day
    // |trcdeltime| counts today as done, so the first removal waits for tomorrow. Opening before
    // that time sets yesterday, so removal runs today once the time passes.
    if (cfg->trcdelday >= 0) {
        const std::int64_t now = EngineWallSeconds(a);
        const int today = QXWToday(now);
        a.xfd = QXWTimeOfDay(now) > std::abs(cfg->trcdeltime) ? today : today - 1;
    }

    // The blank lines use CR LF when the trcp attribute asks for it, and the same text goes to
    // both channels.
    const char* twoLines = (cfg->trcpattr & kTraceAttrCrLf) ? "\r\n\r\n" : "\n\n";
    WriteBoth(a, twoLines);
    WriteBoth(a, EngineStartLine().c_str());
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trct, 0, 1, "CT", "  File:%s.  Sect:%s.", ini,
                  section);
    QXWTraceWrite(__FILE__, __LINE__, nullptr, &a.trcp, 0, 1, "CT", "  File:%s.  Sect:%s.", ini,
                  section);

    // The guard lives only for this call, so the process lock is released on return whatever the
    // result.
    std::optional<LockGuard> process;
    int rc = CreateLocks(a, process);
    if (rc == kOk) rc = OpenQueues(a, qr, qs, qc);
    return rc;
}

}  // namespace

int ContOpen(acb& a, int mode, const char* ini, const char* section, QueueObject* qr,
             QueueObject* qs, QueueObject* qc, TraceCallback fnctrc, std::uint64_t fnctrcud,
             const EngineHooks* hooks) noexcept {
    // A second open on an open block is refused before Reset, so the running state is not wiped.
    if (a.IsOpen()) return kAlreadyOpen;
    a.Reset();
    // Null file and section names become empty strings, so loading and tracing always get text.
    if (ini == nullptr) ini = "";
    if (section == nullptr) section = "";
    try {
        // The engine side is created first, so the hooks copied into it are in place for the
        // parameter load and the later steps.
        a.eng = std::make_shared<EngineSide>();
        if (hooks != nullptr) a.eng->hooks = *hooks;

        // The step numbers 410 to 412 record in xeps0 how far the open got.
        SetStep(a.xeps0, 410);
        int rc = QXSLibLoadParams(&a, ini, section);
        if (rc < 0) return rc;
        // Without device ids the engine could serve nothing and, unopened,
        // nobody could stop it: refuse instead of running idle.
        if ((a.Settings()->devmode & devmode::kNoDeviceCheck) == 0 && a.ndev == 0) return kInvalid;

        SetStep(a.xeps0, 411);
        // The block is marked open only after transactions are allocated. Earlier failures return
        // without ContClose, since ContClose refuses a block that is not open.
        if (TxAllocate(a) < 0) return kNoMemory;
        a.state.store(kAcbOpen);
        a.xmode = mode;
        a.fnctrc = fnctrc;
        a.fnctrcud = fnctrcud;

        SetStep(a.xeps0, 412);
        // The block's own copies xini and xsect are passed on, not the caller's pointers.
        rc = OpenRest(a, a.xini, a.xsect, qr, qs, qc);
        if (rc < 0) {
            // The failing code is kept in xerr before ContClose releases the partly opened block.
            SetStep(a.xerr, rc);
            ContClose(a);
        }
        return rc;
    } catch (const std::bad_alloc&) {
        if (a.IsOpen()) ContClose(a);
        return kNoMemory;
    }
}
