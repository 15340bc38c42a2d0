/*
 * Keeps the table of open transactions: primary data messages sent with the W bit and an odd
 * function, and HSMS control requests, each waiting for the message that closes it. TXAdd appends
 * entries in send order, and SearchDel matches a received message against them by system bytes,
 * then either deletes the matching entry or restarts its clock. TXTimeoutScan removes one expired
 * entry per call, and TxNextExpiry gives the earliest time a scan will find one. Every access to
 * txtab and xtx in the public functions happens with a.proclock held; DeleteHeld relies on the
 * caller already holding it.
 */
#include <algorithm>
#include <cstdio>

#include "comm/block/modes.h"
#include "comm/commtrace/comm_record.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/enginecore/engine_side.h"
#include "comm/params/qxslib.h"
#include "comm/transact/transact.h"
#include "comm/transact/tx_trace.h"
#include "util/base/clock.h"
#include "util/base/lock.h"
#include "util/base/result.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

constexpr int kSearchLevel = 6;
constexpr int kSearchResultLevel = 18;
constexpr int kMheadOffset = 2;  // the 10 header bytes follow a 2-byte item head
// A stream 9 body shorter than this cannot hold the named header, and SearchDel then returns
// kInvalid.
constexpr std::size_t kMheadBody = kMheadOffset + 10;

bool IsHsms(const acb& a) noexcept {
    return (a.Settings()->secsmode & secsmode::kHsms) != 0;
}

// The control SType counts only on HSMS; under SECS-I every header reads as a data message (0).
int STypeOf(const acb& a, const SecsHeader& h) noexcept {
    return IsHsms(a) ? h.SType() : 0;
}

// Usable entries are xtranx clamped to the slots TxAllocate made, which number xtranx + 1: xtranx
// 8 gives 9 slots and capacity 8, while a negative xtranx gives capacity 0, so every add reports
// kFull.
int Capacity(const acb& a) noexcept {
    return std::min(std::max(a.xtranx, 0), static_cast<int>(a.txtab.size()));
}

// What a received message may close.
enum class Look { kNamed, kReply, kControl };

// Built by SearchDel from the received message; Matches compares it with each entry in turn.
struct Target {
    Look look = Look::kReply;
    int stype = 0;     // SType sought (control; named control request)
    int stream = 0;    // stream sought (data)
    int function = 0;  // function sought; -1 matches any function of the stream
    std::uint32_t sys = 0;
    bool reject = false;  // a Reject.req closes any entry with its system bytes
};

// System bytes must agree first. A control response closes a control entry whose SType is one
// below its own (SType 2 closes an entry of SType 1). A data reply closes a data entry of the same
// stream whose function is the one sought.
bool Matches(const Target& t, const SecsHeader& e, int entry_stype) noexcept {
    if (e.SystemBytes() != t.sys) return false;
    switch (t.look) {
        case Look::kControl:
            // Only responses close requests; data entries are never closed by a
            // control message other than Reject.req.
            return t.reject || (entry_stype != 0 && entry_stype + 1 == t.stype);
        case Look::kNamed:
            // A named control request matches on SType alone; a named data message falls through
            // to the stream and function test.
            if (t.stype != 0) return entry_stype == t.stype;
            [[fallthrough]];
        case Look::kReply:
            return entry_stype == 0 && e.Stream() == t.stream &&
                   (t.function == -1 || t.function == e.Function());
    }
    return false;
}

// Formatting is skipped only when the trace is open and does not want this level; one line is
// written per compared entry, with the entry's name first and the sought name second.
void TraceSearch(acb& a, int i, bool found, const SecsHeader& e, const SecsHeader& h) {
    if (a.trcp.IsOpen() && !a.trcp.Wants(kSearchLevel)) return;
    char entry[16];
    char sought[16];
    TxEntryName(a, e, entry, sizeof entry);
    TxEntryName(a, h, sought, sizeof sought);
    QXWTraceWrite(__FILE__, __LINE__, __func__, &a.trcp, 0, kSearchLevel, "CT",
                  "  Search table(%4d/%4d) %7s %-9s:%-8s SBT:%04x.%04x:%04x.%04x", i, a.xtx,
                  found ? "match" : "", entry, sought, e.source, e.transaction, h.source,
                  h.transaction);
}

int TimerOf(const acb& a, int type) noexcept {
    const auto cfg = a.Settings();
    // SType 1 entries run on T7, other control entries on T6, and data entries on T3.
    return type == kTxT3 ? cfg->t3 : type == kTxT7 ? cfg->t7 : cfg->t6;
}

// Linear search in table order, so the oldest matching entry wins; returns its index or -1.
int Walk(acb& a, const Target& t, const SecsHeader& h) {
    for (int i = 0; i < a.xtx; ++i) {
        const SecsHeader& e = a.txtab[static_cast<std::size_t>(i)].header;
        const bool found = Matches(t, e, STypeOf(a, e));
        TraceSearch(a, i, found, e, h);
        if (found) return i;
    }
    return -1;
}

// Removes entry `index`; the caller holds the process lock.
int DeleteHeld(acb& a, int label, int index) noexcept {
    // An out-of-range index, negative included, leaves the table untouched.
    if (index < 0 || index >= a.xtx) return kNotFound;
    const auto at = static_cast<std::size_t>(index);
    // Copied before the shift overwrites it, so the trace shows the removed entry.
    const TxEntry gone = a.txtab[at];
    // Later entries move down one slot, which keeps send order; the vacated last slot is then
    // reset.
    std::copy(a.txtab.begin() + index + 1, a.txtab.begin() + a.xtx, a.txtab.begin() + index);
    a.txtab[static_cast<std::size_t>(a.xtx - 1)] = TxEntry{};
    // Deletions made by SearchDel are traced under category RX, all others under CT.
    TraceTxEntry(a, "Delete", index, gone, label == kTxDeletedBySearch ? "RX" : "CT");
    --a.xtx;
    TraceTxTable(a, "Delete");
    return kOk;
}

}  // namespace

std::int64_t TickMs() noexcept {
    return MonotonicMs();
}

bool TxTableDisabled(const acb& a) noexcept {
    constexpr std::uint32_t both = devmode::kNoDataTransactions | devmode::kNoControlTransactions;
    return (a.Settings()->devmode & both) == both;
}

int TxAllocate(acb& a) noexcept {
    // xtx is reset first, so a table that is then cleared or reallocated has no entries in use,
    // even when allocation fails.
    a.xtx = 0;
    if (TxTableDisabled(a)) {
        a.txtab.clear();
        return kOk;
    }
    try {
        // One slot more than xtranx; Capacity limits adds to xtranx entries.
        a.txtab.assign(static_cast<std::size_t>(std::max(a.xtranx, 0)) + 1, TxEntry{});
    } catch (...) {
        return kNoMemory;
    }
    return kOk;
}

void TxClear(acb& a) noexcept {
    LockGuard hold(a.proclock.get());
    // When the lock cannot be taken, nothing is cleared.
    if (!hold.Held()) return;
    std::fill(a.txtab.begin(), a.txtab.end(), TxEntry{});
    a.xtx = 0;
}

int NewSystemBytes(acb& a, SecsHeader& head, int source) noexcept {
    LockGuard hold(a.proclock.get());
    if (!hold.Held()) return kFailed;
    // The next id's high 16 bits are ORed into the caller's source word and its low 16 bits become
    // the transaction word: id 0x00012345 with source 0x8000 gives 0x8001.2345.
    a.xid = QXSLibNextXid(&a, a.xid);
    const auto xid = static_cast<std::uint32_t>(a.xid);
    head.source = static_cast<std::uint16_t>(static_cast<std::uint32_t>(source) | (xid >> 16));
    head.transaction = static_cast<std::uint16_t>(xid & 0xFFFF);
    return kOk;
}

int TXDelete(acb& a, int label, int index) noexcept {
    LockGuard hold(a.proclock.get());
    if (!hold.Held()) return kFailed;
    return DeleteHeld(a, label, index);
}

int TXTimeoutScan(acb& a, SecsHeader& expired, std::int64_t now, bool data_only) noexcept {
    LockGuard hold(a.proclock.get());
    if (!hold.Held()) return -1;
    for (int i = 0; i < a.xtx; ++i) {
        const TxEntry& e = a.txtab[static_cast<std::size_t>(i)];
        const int stype = STypeOf(a, e.header);
        if (data_only && stype != 0) continue;
        const int type = stype == 0 ? kTxT3 : stype == 1 ? kTxT7 : kTxT6;
        // Expired once now is strictly past start plus the timer. The first expired entry is
        // deleted and its timer type returned, so later expired entries wait for the next call.
        if (e.start < now - TimerMs(TimerOf(a, type))) {
            expired = e.header;
            DeleteHeld(a, kTxDeletedByTimeout, i);
            return type;
        }
    }
    return -1;
}

std::int64_t TxNextExpiry(acb& a, bool data_only) noexcept {
    LockGuard hold(a.proclock.get());
    if (!hold.Held()) return 0;
    // 0 means no entry is pending; a failed lock also gives 0.
    std::int64_t first = 0;
    for (int i = 0; i < a.xtx; ++i) {
        const TxEntry& e = a.txtab[static_cast<std::size_t>(i)];
        const int stype = STypeOf(a, e.header);
        if (data_only && stype != 0) continue;
        const int type = stype == 0 ? kTxT3 : stype == 1 ? kTxT7 : kTxT6;
        // Expired once the time is past start + timer (see the scan).
        const std::int64_t due = e.start + TimerMs(TimerOf(a, type)) + 1;
        // Keeps the earliest due time: start 1000 with a 500 ms timer gives 1501, the first tick
        // at which the scan's test start < now - 500 holds.
        if (first == 0 || due < first) first = due;
    }
    return first;
}

}  // namespace qx

using namespace qx;

int TXAdd(acb& a, const SecsHeader& head) noexcept {
    return TXAdd(a, head, TickMs());
}

int TXAdd(acb& a, const SecsHeader& head, std::int64_t now) noexcept {
    const auto cfg = a.Settings();
    // Data messages enter only as primaries that expect a reply (W bit set, odd function); skipped
    // messages return kOk without touching the table.
    const bool control = STypeOf(a, head) != 0;
    if (control) {
        if (cfg->devmode & devmode::kNoControlTransactions) return kOk;
    } else if ((cfg->devmode & devmode::kNoDataTransactions) || !head.WBit() ||
               (head.Function() & 1) == 0) {
        return kOk;
    }
    LockGuard hold(a.proclock.get());
    if (!hold.Held()) return kFailed;
    // The table is allocated lazily on the first add, unless both transaction kinds are disabled.
    if (a.txtab.empty() && !TxTableDisabled(a) && TxAllocate(a) != kOk) return kNoMemory;
    // A full table refuses the new entry and traces the overflow; no existing entry is dropped.
    if (a.xtx >= Capacity(a)) {
        const std::string name = head.Name();
        TraceRecordF(a, std::source_location::current(), 1, kTraceControl, "CT",
                     "[ERROR] Transaction table overflow       [%-16s SBT:0x%04x.%04x]",
                     name.c_str(), head.source, head.transaction);
        return kFull;
    }
    // Data entries start kTxSendPending ms in the future, so their T3 count begins that much
    // later; the stamp carries the same delay in whole seconds.
    const std::int64_t delay = control ? 0 : kTxSendPending;
    TxEntry& e = a.txtab[static_cast<std::size_t>(a.xtx)];
    e = TxEntry{};
    e.start = now + delay;
    e.stamp = static_cast<std::int32_t>(QXWTimeNow() + delay / 1000);
    e.header = head;
    TraceTxEntry(a, "Add   ", a.xtx, e, "SX");
    ++a.xtx;
    TraceTxTable(a, "Add   ");
    // Only control entries arm the engine timer here, with T7 for SType 1 and T6 otherwise.
    if (control) EngineTimerArmed(a, now + TimerMs(head.SType() == 1 ? cfg->t7 : cfg->t6));
    return kOk;
}

int SearchDel(acb& a, const SecsHeader& head, bool refresh,
              std::span<const std::uint8_t> body) noexcept {
    return SearchDel(a, head, refresh, body, TickMs());
}

int SearchDel(acb& a, const SecsHeader& head, bool refresh, std::span<const std::uint8_t> body,
              std::int64_t now) noexcept {
    const auto cfg = a.Settings();
    const int stype = STypeOf(a, head);
    const bool control = stype != 0;
    if (!control && (cfg->devmode & devmode::kNoDataTransactions)) return kOk;
    if (control && (cfg->devmode & devmode::kNoControlTransactions)) return kOk;

    Target t;
    t.sys = head.SystemBytes();
    if (control) {
        t.look = Look::kControl;
        t.stype = stype;
        // SType 7 (Reject.req) may close any entry with its system bytes unless
        // kRejectKeepsTransaction is set.
        t.reject = stype == 7 && (cfg->devmode & devmode::kRejectKeepsTransaction) == 0;
    } else if (head.Function() & 1) {
        // A received primary can close an entry only when it is stream 9 carrying a full message
        // header after the item head; any other primary, a short body, or kS9KeepsTransaction
        // returns kInvalid.
        if (head.Stream() != 9 || body.size() < kMheadBody ||
            (cfg->devmode & devmode::kS9KeepsTransaction)) {
            return kInvalid;
        }
        // The 10 header bytes are decoded in the line's own wire format, and their system bytes,
        // not the received ones, are sought.
        const auto mhead = body.subspan(kMheadOffset).first<10>();
        const SecsHeader named = IsHsms(a) ? HeaderFromWireHsms(mhead) : HeaderFromWireSecs1(mhead);
        t.look = Look::kNamed;
        t.stype = STypeOf(a, named);
        t.stream = named.Stream();
        t.function = named.Function();
        t.sys = named.SystemBytes();
    } else {
        t.stream = head.Stream();
        // A reply's function is one above its primary's, so S6F12 seeks S6F11.
        t.function = head.Function() - 1;
    }

    int rc = kOk;
    int index = -1;
    {
        LockGuard hold(a.proclock.get());
        if (!hold.Held()) return kFailed;
        index = Walk(a, t, head);
        if (index >= 0) {
            // Refresh keeps the entry and restarts its clock at now, arming the engine timer for
            // T3, rather than closing the transaction.
            if (refresh) {
                TxEntry& e = a.txtab[static_cast<std::size_t>(index)];
                e.start = now;
                e.stamp = static_cast<std::int32_t>(QXWTimeNow());
                EngineTimerArmed(a, now + TimerMs(cfg->t3));
            } else {
                DeleteHeld(a, kTxDeletedBySearch, index);
            }
        } else if (!control && (cfg->devmode & devmode::kPassUnexpectedReply) == 0 &&
                   head.Stream() != 9) {
            rc = kNotFound;
        }
    }
    // Traced after the lock is released; ent is -1 when nothing matched.
    QXWTraceWrite(__FILE__, __LINE__, __func__, &a.trcp, 0, kSearchResultLevel, "CT",
                  "  SearchDel rtn=%2d ent=%2d stp=%d S%dF%d SBT=0x%04x.%04x type=%d", rc, index,
                  stype, head.Stream(), head.Function(), head.source, head.transaction,
                  static_cast<int>(t.look));
    return rc;
}
