// QXSCommSendEx and QXSCommSend: build a record for the send queue and, unless
// told otherwise, wait for its result on the send-result queue within T3.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "comm/api/app_side.h"
#include "comm/api/definitions.h"
#include "comm/api/header_order.h"
#include "comm/api/qxscomm.h"
#include "comm/api/result_map.h"
#include "comm/api/state_follow.h"
#include "comm/block/link_state.h"
#include "comm/block/modes.h"
#include "comm/block/queue_room.h"
#include "comm/params/qxslib.h"
#include "comm/qdt/qdt.h"
#include "queue/store/queue.h"
#include "util/base/clock.h"
#include "util/base/lock.h"
#include "util/base/result.h"

namespace qx {
namespace {

// A send-result record is read with this many bytes at most.
constexpr int kResultRecordSize = 60;
// Upper bound between looks at the break flags while waiting for queue room.
constexpr int kRoomPollMs = 100;

struct SendArgs {
    int mode;
    int devid;
    int sf;
    std::uint32_t xid;
    const void* body;
    int len;
    std::uint8_t* head;
    const std::uint8_t* extra;
};

bool IsHsms(const AcbSettings& cfg) noexcept {
    return (cfg.secsmode & secsmode::kHsms) != 0;
}

// The control requests whose target device the send checks.
bool ChecksTarget(const AcbSettings& cfg, int req) noexcept {
    if (req == kReqData) return true;
    if (req == kReqReject) return IsHsms(cfg);
    if (req == kReqSelect || req == kReqDeselect || req == kReqSeparate) {
        return (cfg.secsmode & (secsmode::kControlDeviceId | secsmode::kMultiSession)) != 0;
    }
    return false;
}

// The state a data message to device `index` needs: the device's own in
// HSMS-GS, else the link's.
int TargetState(const acb& a, int index) noexcept {
    const int link = a.xstat.load();
    if (link != kSelected) return link;
    if (IsMultiSession(a) && index >= 0 && static_cast<std::size_t>(index) < a.devst.size()) {
        return a.devst[static_cast<std::size_t>(index)].load();
    }
    return link;
}

// Outcome of the target check of a send. Kept apart from the result codes so
// that a refusal cannot be mistaken for a code of another layer; the interface
// code comes from TargetCheckCode only.
enum class TargetCheck { kPassed, kUnknownDevice, kNotReady };

constexpr int TargetCheckCode(TargetCheck check) noexcept {
    switch (check) {
        case TargetCheck::kPassed:
            return kOk;
        case TargetCheck::kUnknownDevice:
            return kUnknownDevice;
        case TargetCheck::kNotReady:
            return kNotReady;  // the interface shares -8 with a SECS-I checksum error
    }
    return kInvalid;
}

// True when the link is on its way to ready by itself: an HSMS link that is
// connected but not yet selected (the selection follows the connect at once),
// or a SECS-I line whose peer (or serial device) is away: it keeps trying.
bool ReadySoon(const AcbSettings& cfg, int state) noexcept {
    if (IsHsms(cfg)) return state == kConnected || state == kSelecting;
    return state == kNotConnected;
}

// A primary towards a link that will be ready soon waits for it until its T3
// deadline, instead of being refused.
[[nodiscard]] TargetCheck AwaitReady(acb& a, const AcbSettings& cfg, int index, bool primary,
                                     std::int64_t deadline) noexcept {
    for (;;) {
        const std::uint32_t seen = a.statewake.Snapshot();
        const int state = TargetState(a, index);
        if (state == kSelected) return TargetCheck::kPassed;
        const bool coming = primary && ReadySoon(cfg, state);
        const std::int64_t now = MonotonicMs();
        if (!coming || now >= deadline || a.fexit.load() != 0 || a.fbrk1.load() != 0) {
            return TargetCheck::kNotReady;
        }
        // INTER0 bounds each sleep; a state change or a close wakes it sooner.
        const std::int64_t until = std::min(deadline, now + std::max(cfg.inter0, 1));
        a.statewake.Wait(seen, WakeWord::Clock::now() + std::chrono::milliseconds(until - now));
    }
}

// Replaces an absent device id and checks it.
[[nodiscard]] TargetCheck CheckTarget(acb& a, const AcbSettings& cfg, int req, int& devid,
                                      bool primary, std::int64_t deadline) noexcept {
    if (devid < 0 || (devid == 0 && QXSLibDeviceIndex(&a, 0) < 0)) {
        if (a.ndev > 0 && !a.devid.empty()) devid = a.devid[0];
    }
    const int index = QXSLibDeviceIndex(&a, devid);
    if ((cfg.devmode & devmode::kNoDeviceCheck) == 0 && index < 0) {
        return TargetCheck::kUnknownDevice;
    }
    if (req == kReqData && a.cbrecv != nullptr) return AwaitReady(a, cfg, index, primary, deadline);
    return TargetCheck::kPassed;
}

SecsHeader BuildHeader(const AcbSettings& cfg, const SendArgs& s) noexcept {
    SecsHeader h{};
    unsigned dev = static_cast<unsigned>(s.devid) & 0xFFFF;
    const bool secs1_ids =
        !IsHsms(cfg) || ((cfg.secsmode & secsmode::kSecs1DeviceIds) != 0 && dev != 0xFFFF);
    if (secs1_ids) {
        dev &= 0x7FFF;
        if ((cfg.secsmode & secsmode::kEquipment) != 0) dev |= 0x8000;
    }
    h.device = static_cast<std::uint16_t>(dev);
    h.stream = static_cast<std::uint8_t>((s.sf >> 8) & 0xFF);
    h.function = static_cast<std::uint8_t>(s.sf & 0xFF);
    h.SetSystemBytes(s.xid);
    return h;
}

// A record longer than a slot of a queue without side storage is kept cut;
// only a record the queue would keep whole may bypass it.
bool QueueKeepsWhole(const acb& a, int put_len) noexcept {
    return put_len <= a.qs.size - kQueSlotHeadSize || (a.qs.flags & kQueSideStore) != 0;
}

// Queues a request. Data messages leave the queue's reserve to the engine's
// control responses; a sender that waits for its result also waits for room,
// at most until `deadline` (0: not at all), and then fails with -28.
int PutForSend(acb& a, std::span<const std::uint8_t> record, int len, int req,
               std::int64_t deadline) noexcept {
    const int flags = static_cast<int>(a.quemode & kQuePutOverwrite);
    if (flags != 0) return QXQPut(&a.qs, flags, record.data(), len);
    const int need = req == kReqData ? QueueReserve(a.qs) + 1 : 1;
    for (;;) {
        const int avail = QXQFree(&a.qs);
        if (avail < 0) return avail;
        if (avail >= need) {
            const int rc = QXQPut(&a.qs, 0, record.data(), len);
            if (rc != kFull) return rc;
        }
        const std::int64_t now = MonotonicMs();
        if (now >= deadline || a.fexit.load() != 0 || a.fbrk1.load() != 0) return kFull;
        const int step = static_cast<int>(std::min<std::int64_t>(kRoomPollMs, deadline - now));
        if (QXQWaitFree(&a.qs, need, step) == kTerminate) return kFull;
    }
}

// Counts the sends in progress on a block, so that close can wait for them
// before it releases the block.
class SendInFlight {
  public:
    explicit SendInFlight(CommAppSide& side) : side_(side) {
        std::lock_guard lock(side_.send_mu);
        ++side_.sending;
    }
    // Notifies under the lock: close destroys the condition variable as soon
    // as it sees no send left.
    ~SendInFlight() {
        std::lock_guard lock(side_.send_mu);
        if (--side_.sending == 0) side_.send_cv.notify_all();
    }
    SendInFlight(const SendInFlight&) = delete;
    SendInFlight& operator=(const SendInFlight&) = delete;

  private:
    CommAppSide& side_;
};

std::int64_t Fail(acb& a, int step, int code) noexcept {
    SetStep(a.xeps0, step);
    const int err = NormaliseResult(SysResult::Code(code));
    SetStep(a.xerr, err);
    TraceFault(a, "CommSend", err);
    return err;
}

// One send on its way: the caller's arguments and what the steps work out
// from them. It lives on the caller's stack for the whole call.
struct SendJob {
    SendJob(SendArgs& args, std::shared_ptr<const AcbSettings> set) noexcept
        : s(args),
          settings(std::move(set)),
          cfg(*settings),
          hsms(IsHsms(cfg)),
          given((args.mode & kSendHeaderMask) == kSendGivenHeader) {}
    SendJob(const SendJob&) = delete;
    SendJob& operator=(const SendJob&) = delete;

    SendArgs& s;  // the device id and the system bytes are settled on the way
    // One settings set for the whole send: a reload meanwhile applies to the next.
    const std::shared_ptr<const AcbSettings> settings;
    const AcbSettings& cfg;
    const bool hsms;
    const bool given;           // the caller gives the header
    int req = 0;                // request code of the queue record
    bool primary = false;       // a data message that opens a transaction
    std::int64_t deadline = 0;  // T3 of the whole send, from the request check on
    SecsHeader h{};             // the message header, host order
    QdtHead q;                  // head of the queue record
    std::span<const std::uint8_t> body;
    int put_len = 0;  // length of the whole queue record
};

// What the queue put and the result wait left for the end of the send.
struct SendOutcome {
    std::int64_t rc = 0;
    int rtn = 0;              // result field of the engine's answer
    bool put_failed = false;  // rc is then the queue's code, not an engine result
};

// The caller's header argument is kept in host order until the end.
void DeliverHead(acb& a, const SendJob& job) noexcept {
    if (job.s.head == nullptr) return;
    std::memcpy(job.s.head, &job.h, sizeof job.h);
    if ((job.s.mode & kSendWireHeader) != 0) SwapHeaderForLink(a, job.s.head);
}

// The request code and, for the requests that name a device, the target
// check. A value ends the send with it.
std::optional<std::int64_t> CheckRequest(acb& a, SendJob& job) noexcept {
    const int control = (job.s.mode & kSendControlMask) >> 8;
    if (!job.given && control != 0 && !job.hsms) {
        QXS_UTRACE(a, 5, "SX", "CommSend   control request 0x%x ignored on SECS-I", control);
        return 0;
    }
    job.req = QdtRequestForSendMode(job.s.mode);
    if (job.req < 0) return Fail(a, 303, kInvalid);
    job.primary = job.req == kReqData && (job.s.sf & 1) != 0;
    // The whole send, a wait for the link to be ready included, is bounded by T3.
    job.deadline = MonotonicMs() + static_cast<std::int64_t>(job.cfg.t3) * 1000;
    if (!job.given && ChecksTarget(job.cfg, job.req)) {
        SetStep(a.xeps0, 304);
        const TargetCheck check =
            CheckTarget(a, job.cfg, job.req, job.s.devid, job.primary, job.deadline);
        if (check != TargetCheck::kPassed) return Fail(a, 305, TargetCheckCode(check));
    }
    return std::nullopt;
}

// The body and header arguments. A value ends the send with it.
std::optional<std::int64_t> CheckBody(acb& a, const SendJob& job) noexcept {
    SetStep(a.xeps0, 306);
    const SendArgs& s = job.s;
    if (s.len < 0 || (s.len > 0 && s.body == nullptr)) return Fail(a, 306, kInvalid);
    if (job.given && s.head == nullptr) return Fail(a, 306, kInvalid);
    // A cut body would go out as a malformed message: refuse it whole instead.
    if (a.xmsgsize > 0 && s.len > a.xmsgsize) {
        SetStep(a.xlen, s.len);
        return Fail(a, 306, kTooLarge);
    }
    return std::nullopt;
}

// A primary gets the next transaction id, unless the caller keeps its own.
void AssignXid(acb& a, CommAppSide& side, SendJob& job) {
    if (!job.primary || (job.s.mode & kSendKeepXid) != 0 || job.given) return;
    SetStep(a.xeps0, 307);
    std::lock_guard lock(side.xid_mu);
    a.xid = QXSLibNextXid(&a, a.xid);
    job.s.xid = (static_cast<std::uint32_t>(job.cfg.srcid0) & 0xFFFF) << 16 |
                (static_cast<std::uint32_t>(a.xid) & 0xFFFF);
}

// The message header (built, or the caller's) and the head of the queue record.
void PrepareRecord(acb& a, SendJob& job) noexcept {
    SetStep(a.xeps0, 308);
    SendArgs& s = job.s;
    if (job.given) {
        std::uint8_t raw[10];
        std::memcpy(raw, s.head, sizeof raw);
        if ((s.mode & kSendWireHeader) != 0) SwapHeaderForLink(a, raw);
        std::memcpy(&job.h, raw, sizeof job.h);
        s.xid = job.h.SystemBytes();
    } else {
        job.h = BuildHeader(job.cfg, s);
    }
    QdtHead& q = job.q;
    q.req = job.req;
    // A result nobody takes would be read as the result of the next send.
    const bool taken = a.cbsend != nullptr || (s.mode & kSendNoWait) == 0;
    q.mode = taken ? kQdtModePostResult : 0;
    q.rtn = job.req == kReqReject ? kRejectReasonGiven | (s.sf & 0xFF) : 0;
    q.header = job.h;
    if (s.extra != nullptr) {
        std::memcpy(q.xmod, s.extra, 2);
        std::memcpy(q.xpr0, s.extra + 2, 2);
        std::memcpy(q.xpr1, s.extra + 4, 4);
    }
    q.len = s.len;
    job.body = std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(s.body),
                                             static_cast<std::size_t>(s.len));
    job.put_len = QdtPutLength(s.len);
    SetStep(a.xlen, s.len);
}

// A sender that waits anyway runs its record through the engine's send
// processing itself when nothing is queued ahead: no thread hand-over.
bool SendDirect(acb& a, SendJob& job) noexcept {
    if (!QueueKeepsWhole(a, job.put_len)) return false;
    const auto until = SendGate::Clock::now() + std::chrono::milliseconds(std::max<std::int64_t>(
                                                    job.deadline - MonotonicMs(), 0));
    return a.sendgate.TryRun(job.q, job.body, job.put_len, until) == DirectSend::kDone;
}

// Builds the queue record and puts it on the send queue; the record length
// or the queue's code.
int BuildAndPut(acb& a, SendJob& job, bool waits) {
    std::vector<std::uint8_t> record(static_cast<std::size_t>(job.put_len));
    const int built = QdtBuild(record, job.q, job.body);
    if (built < 0) return built;
    return PutForSend(a, record, built, job.req, waits ? job.deadline : 0);
}

// The send-result queue is empty: gives up (a value) or waits a while for a record.
// At the deadline a claimed request is withdrawn, unless it is on the wire
// already: then its result is waited for without a deadline. A close or an
// abort withdraws it too, but ends the wait either way.
std::optional<std::int64_t> AwaitResultRecord(acb& a, const SendJob& job, std::int64_t& deadline,
                                              bool& claimed) noexcept {
    const std::int64_t now = MonotonicMs();
    if (a.fexit.load() != 0 || a.fbrk1.load() != 0) {
        if (claimed) (void)a.sendclaims.Withdraw(job.q.header);
        return kNoSendResult;
    }
    // The engine in another process is gone: nothing will answer.
    if (a.app != nullptr && a.app->engine_gone.load()) return kClosing;
    if (now >= deadline) {
        if (!claimed || a.sendclaims.Withdraw(job.q.header)) return kNoSendResult;
        claimed = false;
        QXS_UTRACE(a, 5, "SX",
                   "CommSend   T3 passed while the message is on the line: "
                   "waiting for its result");
        deadline = INT64_MAX;
    }
    const int step =
        static_cast<int>(std::min<std::int64_t>(std::max(job.cfg.inter0, 1), deadline - now));
    (void)QXQWait(&a.qc, step);
    return std::nullopt;
}

// The link is closing (break or close record on the send-result queue).
std::int64_t TakeCloseRecord(acb& a, int req) noexcept {
    a.fexit.store(1);
    if (req == kEvtBreak) {
        a.fbrk0.store(1);
        a.fbrk1.store(1);
    }
    return kClosing;
}

// Takes over what the engine settled in the result's header: the system bytes
// when both sides draw from one sequence, the block bytes on SECS-I.
void AdoptResultHeader(acb& a, SendJob& job, const QdtHead& rh) {
    if (job.cfg.srcid1 == job.cfg.srcid0) {
        job.h.SetSystemBytes(rh.header.SystemBytes());
        if (job.primary) {
            std::lock_guard lock(a.app->xid_mu);
            a.xid = static_cast<int>(rh.header.SystemBytes() & 0xFFFF);
        }
    }
    if (!job.hsms) {
        job.h.byte4 = rh.header.byte4;
        job.h.byte5 = rh.header.byte5;
    }
}

// The value of the send from its matching result record.
std::int64_t ResultValue(acb& a, const SendJob& job, const QdtHead& rh) noexcept {
    if (job.req != kReqData) {
        CommHSMSCheckSendResult(a, rh.req - 90, job.s.devid, rh.rtn);
        if (rh.rtn < 0) return rh.rtn;
        return rh.header.SystemBytes();
    }
    return rh.rtn < 0 ? rh.rtn : 0;
}

// Waits for the result of the request just queued. Returns 0 (data message
// sent), the system bytes of a control request's result, or a negative code.
// `claimed`: the request was entered in the block's send claims.
std::int64_t WaitResult(acb& a, SendJob& job, bool claimed, int& rtn_out) noexcept {
    std::int64_t deadline = job.deadline;
    std::uint8_t rec[64];
    for (;;) {
        SetStep(a.xeps0, 320);
        const int r = QXQGet(&a.qc, kQueGetKeepBuffer, rec, kResultRecordSize, nullptr);
        if (r == kQueueEmpty) {
            if (const auto gave_up = AwaitResultRecord(a, job, deadline, claimed)) return *gave_up;
            continue;
        }
        if (r < 0) return r;

        QdtHead rh;
        std::span<const std::uint8_t> body;
        if (QdtRead(std::span<const std::uint8_t>(rec, static_cast<std::size_t>(r)), rh, body) ==
            kInvalid) {
            continue;
        }
        SetStep(a.xeps0, 321);
        if (rh.req == kEvtBreak || rh.req == kEvtClosed) return TakeCloseRecord(a, rh.req);
        const bool matches =
            rh.req == job.req || (job.req == kReqSeparate && rh.req == kEvtSeparated);
        if (!matches) {
            QXS_UTRACE(a, 6, "SX", "CommSend   skip result req:%d rtn:%d", rh.req, rh.rtn);
            continue;
        }
        AdoptResultHeader(a, job, rh);
        if ((job.s.mode & kSendSameHeader) != 0 && job.req == kReqData &&
            std::memcmp(&rh.header, &job.h, sizeof job.h) != 0) {
            continue;
        }
        SetStep(a.xeps0, 322);
        rtn_out = rh.rtn;
        return ResultValue(a, job, rh);
    }
}

// Queues the record (or runs it directly) and waits for its result unless
// told otherwise, under the W-result lock when no send-result callback takes
// the results.
SendOutcome QueueAndWait(acb& a, SendJob& job) {
    SendOutcome out;
    std::optional<LockGuard> wait_lock;
    if (a.cbsend == nullptr) wait_lock.emplace(a.wrlock.get());
    if (wait_lock && !wait_lock->Held()) {
        out.rc = kFailed;
        return out;
    }
    QXS_UTRACE(a, 5, "SX", "CommSend   req:%d did:0x%04x sf:0x%04x xid:0x%08x len:%d", job.req,
               job.h.device, job.s.sf & 0xFFFF, job.h.SystemBytes(), job.s.len);
    const bool waits = a.cbsend == nullptr && (job.s.mode & kSendNoWait) == 0;
    const bool direct = waits && job.hsms && SendDirect(a, job);
    // A queued request given up at T3 is never sent afterwards, and so leaves
    // no late result behind for the next send (comm/block/send_claims.h).
    // SECS-I sends data requests only.
    const bool claimed = waits && !direct && (job.hsms || job.req == kReqData);
    if (claimed) a.sendclaims.Enter(job.q.header);
    const int put = direct ? job.put_len : BuildAndPut(a, job, waits);
    if (put < 0) {
        out.rc = put;
        out.put_failed = true;
    } else if (waits) {
        out.rc = WaitResult(a, job, claimed, out.rtn);
    }
    if (claimed) a.sendclaims.Forget(job.q.header);
    return out;
}

// The value of the call: the system bytes for a plain success, -13 once the
// link closes, a negative result normalised and kept in the block.
std::int64_t FinishSend(acb& a, const SendJob& job, SendOutcome out) noexcept {
    SetStep(a.xeps0, 327);
    std::int64_t rc = out.rc;
    if (rc == 0) rc = job.h.SystemBytes();
    if (a.fexit.load() != 0) rc = kClosing;
    if (rc < 0) {
        rc = out.put_failed && a.fexit.load() == 0
                 ? NormaliseResult(SysResult::Code(static_cast<int>(rc)))
                 : NormaliseResult(static_cast<int>(rc));
        SetStep(a.xerr, static_cast<int>(rc));
        if (out.rtn < 0) SetStep(a.xerr1, NormaliseResult(out.rtn));
        TraceFault(a, "CommSend", static_cast<int>(rc));
    }
    DeliverHead(a, job);
    return rc;
}

// The send once the block is known open and the send is counted.
std::int64_t SendRecord(acb& a, CommAppSide& side, SendJob& job) {
    if (const auto ended = CheckRequest(a, job)) return *ended;
    if (const auto refused = CheckBody(a, job)) return *refused;
    AssignXid(a, side, job);
    PrepareRecord(a, job);
    if ((job.s.mode & kSendHeaderMask) == kSendBuildOnly) {
        DeliverHead(a, job);
        return job.s.xid;
    }
    SetStep(a.xeps0, 310);
    return FinishSend(a, job, QueueAndWait(a, job));
}

std::int64_t Send(acb& a, SendArgs s) {
    SetStep(a.xeps0, 300);
    if (a.fexit.load() != 0) return kClosing;
    SetStep(a.xlen, 0);
    if (!a.IsOpen()) return kNotOpen;
    CommAppSide* side = AppSide(a);
    if (side == nullptr) return Fail(a, 300, kNoMemory);
    SendInFlight in_flight(*side);
    if (a.fexit.load() != 0) return kClosing;  // close began before this send counted

    SetStep(a.xeps0, 301);
    RefreshParams(a);

    SetStep(a.xeps0, 302);
    SendJob job(s, a.Settings());
    return SendRecord(a, *side, job);
}

}  // namespace
}  // namespace qx

std::int64_t QXSCommSendEx(qx::acb* a, int mode, int devid, int sf, std::uint32_t xid,
                           const void* body, int len, void* head, const void* extra) noexcept {
    if (a == nullptr) return qx::kInvalid;
    try {
        return qx::Send(*a, {mode, devid, sf, xid, body, len, static_cast<std::uint8_t*>(head),
                             static_cast<const std::uint8_t*>(extra)});
    } catch (...) {
        SetStep(a->xerr, qx::kNoMemory);
        return qx::kNoMemory;
    }
}

std::int64_t QXSCommSend(qx::acb* a, int mode, int devid, int sf, std::uint32_t xid,
                         const void* body, int len, void* head) noexcept {
    return QXSCommSendEx(a, mode, devid, sf, xid, body, len, head, nullptr);
}
