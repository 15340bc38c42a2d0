/*
 * Runs the passive HSMS side. Run can register the block in the shared port table; if another
 * entry already listens for the port, it only waits for a stop. Otherwise Listen retries for up to
 * T7 seconds, and AcceptLoop sends each accepted socket through HandleConnection. HandleConnection
 * picks the target block, then refuses the connection, replaces the installed one or yields, and
 * Install attaches the socket and starts a receive thread. That thread runs either on reader_ or
 * in the shared table. The destructor stops the held-connection slots, joins reader_ and frees the
 * table entry, in that order.
 */
#include "comm/hsmsconn/acceptor.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <utility>

#include "comm/block/modes.h"
#include "comm/commtrace/message_trace.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/hsmsconn/port_table.h"
#include "comm/hsmsctl/hsms_common.h"
#include "comm/hsmsframe/hsms_frame.h"
#include "comm/hsmsstate/hsms_state.h"
#include "comm/qdt/qdt.h"
#include "comm/transact/transact.h"
#include "net/tcp/wake_event.h"
#include "util/base/clock.h"
#include "util/base/lock.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

constexpr int kStatusTraceLevel = 2;
// Length of one accept wait; after each wait the loop rechecks fexit.
constexpr int kAcceptPollMs = 1000;
constexpr int kDefaultPollMs = 100;

// A negative thstacksys is clamped to 0 before the conversion to size_t.
std::size_t StackSize(const acb& a) noexcept {
    return static_cast<std::size_t>(std::max(a.thstacksys, 0));
}

int PollMs(const acb& a) noexcept {
    const auto cfg = a.Settings();
    // An INTER1 of zero or less falls back to 100 ms.
    return cfg->inter1 > 0 ? cfg->inter1 : kDefaultPollMs;
}

}  // namespace

Acceptor::~Acceptor() {
    // Held connections are ended first, then this block's receive thread is joined, then Free
    // waits for and frees a shared entry (it does nothing when self_ is 0).
    for (CancelSlot& s : slots_) s.Stop();
    reader_.Join();
    SharedPortTable::Instance().Free(self_);
}

bool Acceptor::WaitStop(int ms) noexcept {
    // The stop descriptor only wakes the wait; the result depends on fexit alone.
    if (a_.fexit.load() != 0) return true;
    (void)WaitReadable(a_.net.stop.Fd(), nullptr, ms);
    return a_.fexit.load() != 0;
}

int Acceptor::Listen() noexcept {
    int flags = (a_.Settings()->secsmode & secsmode::kIpv6) != 0 ? kNetIPv6 : kNetIPv4;
    if (a_.Settings()->secsmode & secsmode::kReuseAddress) flags |= kNetReuseAddr;
    // The retry deadline is T7 seconds from now. A T7 of 0 or less leaves exactly one attempt,
    // because the first check of the limit already passes.
    const std::int64_t limit = MonotonicMs() + std::int64_t{std::max(a_.Settings()->t7, 0)} * 1000;
    int rc = kOk;
    for (;;) {
        const int port = a_.port;
        rc = QXNListen(&listener_, flags, nullptr, kHsmsListenBacklog, 1, &port);
        TraceStatus(a_, kTraceInitialize, rc, kStatusTraceLevel);
        // PORT 0 listens on a free port; the block then names the real one.
        if (rc == kOk && port == 0) {
            std::atomic_ref<int>(a_.port).store(listener_.entries[0].port);
        }
        if (rc == kOk) PublishListenPort(a_, listener_.entries[0].port);
        // The loop ends on success, at the deadline, or when a stop arrives during the one-second
        // pause.
        if (rc == kOk || MonotonicMs() >= limit || WaitStop(kHsmsListenRetryMs)) break;
    }
    return rc;
}

void Acceptor::CloseAtOnce(SocketBlock& ep) noexcept {
    QXNClose(&ep);
    TraceStatus(a_, kTraceShutdown, 0, kStatusTraceLevel);
}

// A held connection takes the next slot whose thread has ended; with all
// slots in use the connection is closed at once and no slot is disturbed.
void Acceptor::Refuse(SocketBlock& ep) noexcept {
    if ((a_.Settings()->secsmode & secsmode::kHoldRefused) == 0) {
        CloseAtOnce(ep);
        return;
    }
    for (int i = 0; i < kHsmsCancelSlots; ++i) {
        // The search starts after the slot used last: with next_slot_ at 6 it tries 6, 7, 0, … 5.
        const int n = (next_slot_ + i) % kHsmsCancelSlots;
        CancelSlot& slot = slots_[static_cast<std::size_t>(n)];
        if (slot.Busy()) continue;
        char peer[kNetPeerMax];
        std::memcpy(peer, ep.peer, sizeof peer);  // the slot takes the endpoint
        const int rc = slot.Hold(a_, ep);
        QXWTraceWrite(__FILE__, __LINE__, __func__, &a_.trcp, 0, 3, "CT",
                      "  For accept cancel [QXSCThreadRecvHSMSCancelConnect(%d:%s)] .. (%d.%ld)", n,
                      peer, rc, 0L);
        // A failed hold leaves the socket in ep, so the search stops and the connection is closed
        // below.
        if (rc != kOk) break;
        next_slot_ = (n + 1) % kHsmsCancelSlots;
        return;
    }
    CloseAtOnce(ep);
}

void Acceptor::Replace(acb& target) noexcept {
    (void)WaitStop(PollMs(a_));
    TCPShutdown(target, 0, 0);
    (void)PutReceiveEvent(target, kEvtDisconnected, 0);
    while (target.xstat.load() != kNotConnected && !WaitStop(PollMs(a_))) {
    }
}

int Acceptor::Install(acb& target, int entry, SocketBlock& ep) noexcept {
    // The last receive thread must be gone before the block gets a new socket:
    // its closing shutdown would otherwise end the new connection. (A shared
    // entry is chosen only once its thread has finished.)
    if (entry == 0) reader_.Join();
    // The block takes the endpoint; the trace line below still names it.
    const int sd = ep.sd();
    const int port = ep.port;
    char peer[kNetPeerMax];
    std::memcpy(peer, ep.peer, sizeof peer);
    {
        LockGuard hold(target.shutlock.get());
        // If shutlock cannot be taken, the endpoint is closed and kFailed returned; the negative
        // result lets HandleConnection release a shared entry.
        if (!hold.Held()) {
            CloseAtOnce(ep);
            return kFailed;
        }
        target.fshut.store(0);
        HsmsAttachSocket(target, std::move(ep));
    }
    ContT3ExpireOpenData(target);
    SetLastLinkTest(target, 0);
    ContHSMSSetupDStat(target, kConnected);
    QXWTraceWrite(__FILE__, __LINE__, __func__, &a_.trcp, 0, 3, "CT",
                  "RecvHSMS 7.20 fexit=%d fbrk=%d,%d fshut=%d sd=%d host=%s,%s port=%d",
                  target.fexit.load(), target.fbrk0.load(), target.fbrk1.load(),
                  target.fshut.load(), sd, target.host, peer, port);
    // If the connected event cannot be queued, the new connection is shut down and that negative
    // result is returned.
    if (const int rc = PutReceiveEvent(target, kEvtConnected, 0); rc < 0) {
        QXWTraceWrite(__FILE__, __LINE__, __func__, &a_.trcp, 0, 1, "CT",
                      "[ERROR] RecvHSMS: Send accepted message (%d,%d) on %d,%d,%d", rc, 0,
                      a_.xeps0, a_.xeps1, a_.xeps2);
        TCPShutdown(target, 0, 0);
        return rc;
    }
    int rc = kOk;
    // A shared entry's receive thread is owned by the table; this block's own connection runs on
    // reader_.
    if (entry > 0) {
        rc = SharedPortTable::Instance().StartReader(entry, StackSize(a_));
    } else {
        try {
            acb* t = &target;
            rc = reader_.Start(StackSize(a_), [t] { (void)ThreadRecvHSMS(*t); });
        } catch (...) {
            rc = kNoMemory;
        }
    }
    QXWTraceWrite(__FILE__, __LINE__, __func__, &a_.trcp, 0, 3, "CT",
                  "  For accepted [QXSCThreadRecvHSMS(%s)] .. (%d.%ld)", a_.xarg, rc, 0L);
    // A failed thread start shuts the connection down, yet the caller is still told kOk.
    if (rc != kOk) TCPShutdown(target, 0, 0);
    return kOk;
}

void Acceptor::HandleConnection(SocketBlock& ep) noexcept {
    TraceStatus(a_, kTraceAccept, 0, kStatusTraceLevel);
    acb* target = &a_;
    int entry = 0;
    if (self_ > 0) {
        // Choose returns 0 when neither this entry nor any entry it listens for is free, and the
        // connection is then refused.
        entry = SharedPortTable::Instance().Choose(self_, a_.port, ep.sd(), target);
        if (entry == 0) {
            Refuse(ep);
            return;
        }
    }
    // The target already has a connection (its state is above not-connected).
    if (target->xstat.load() > kNotConnected) {
        if (entry > 0) {
            // A shared entry whose block is still busy: the connection is closed.
            SharedPortTable::Instance().Release(entry, ep.sd());
            CloseAtOnce(ep);
            return;
        }
        if ((a_.Settings()->secsmode & secsmode::kReplaceConnection) == 0) {
            Refuse(ep);
            return;
        }
        Replace(*target);
        // A stop during the replacement drops the new connection as well.
        if (a_.fexit.load() != 0) {
            CloseAtOnce(ep);
            return;
        }
    }
    const int sd = ep.sd();  // Install may close or take over the endpoint
    if (Install(*target, entry, ep) < 0 && entry > 0) {
        SharedPortTable::Instance().Release(entry, sd);
    }
}

int Acceptor::AcceptLoop() noexcept {
    while (a_.fexit.load() == 0) {
        SocketBlock ep;
        char peer[64] = {};
        int port = 0;
        const int rc =
            QXNAcceptEx(&listener_, kAcceptPollMs, &ep, peer, sizeof peer, &port, &a_.net.stop);
        // On a stop, a socket accepted in the same call is closed before leaving.
        if (a_.fexit.load() != 0 || rc == kTerminate) {
            if (rc == kOk) QXNClose(&ep);
            break;
        }
        // No connection this round; loop again to recheck fexit.
        if (rc == kNetAcceptNone) continue;
        // Any other negative result ends the loop, and Run reports it.
        if (rc < 0) return rc;
        HandleConnection(ep);
    }
    return kOk;
}

int Acceptor::Run() noexcept {
    SharedPortTable& table = SharedPortTable::Instance();
    if (a_.Settings()->secsmode & secsmode::kSharedListener) {
        int listener = 0;
        self_ = table.Register(a_, a_.port, listener);
        // A full table gives -1, which is mapped to 0 so that later calls treat the block as
        // unshared.
        if (self_ < 0) self_ = 0;  // table full: listen for this block alone
        // listener > 0 means another entry of the same port already listens and will hand
        // connections to this one.
        if (self_ > 0 && listener > 0) {
            // Another block listens for the port and hands connections over.
            while (!WaitStop(kAcceptPollMs)) {
            }
            return kOk;
        }
    }
    int rc = Listen();
    if (rc == kOk) {
        // Records the real port (PORT 0 has just been resolved) and makes this entry the listener
        // for every other entry of the port.
        if (self_ > 0) table.AdoptPort(self_, a_.port);
        if ((a_.Settings()->secsmode & secsmode::kReverseLookup) == 0) {
            (void)QXNSetOption(kNetOptNumericPeer, kNetOptNumericPeer);
        }
        rc = AcceptLoop();
        QXNCloseListener(&listener_);
        TraceStatus(a_, kTraceTerminate, 0, kStatusTraceLevel);
    }
    // A negative result is also queued as a data event carrying rc; a failed put is only traced.
    if (rc < 0) {
        QXWTraceWrite(__FILE__, __LINE__, __func__, &a_.trcp, 0, 1, "CT", "RecvHSMS 8.00 rtn=%d",
                      rc);
        if (const int put = PutReceiveEvent(a_, kEvtData, rc); put < 0) {
            QXWTraceWrite(__FILE__, __LINE__, __func__, &a_.trcp, 0, 1, "CT",
                          "[ERROR] RecvHSMS: Send error message (%d,%d) on %d,%d,%d", put, 0,
                          a_.xeps0, a_.xeps1, a_.xeps2);
        }
    }
    return rc;
}

}  // namespace qx
