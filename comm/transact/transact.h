// Open transactions of a connection: a primary that wants a reply, or an HSMS
// control request, is entered when it is sent and leaves the table by its
// reply, by expiry of its reply timer (T3 data, T7 Select.req, T6 other
// control requests), by a failed send, or when the table is emptied for a new
// connection. Shared by the HSMS and the SECS-I engines.
//
// The table, `xtx` and the system-byte counter `xid` are guarded by the
// connection's process lock; every call here takes it itself. Times are
// milliseconds of the monotonic clock, so a timer strikes when it is due, not
// at the next whole second; the overloads with `now` let tests and callers
// inject the clock.
#pragma once

#include <cstdint>
#include <span>

#include "comm/block/acb.h"
#include "comm/mssg/secs_header.h"

namespace qx {

// Milliseconds of the monotonic clock, the clock of the reply timers.
[[nodiscard]] std::int64_t TickMs() noexcept;

// Why an entry left the table (trace label and category).
enum TxDeleteLabel : int {
    kTxDeletedBySearch = 1,
    kTxDeletedByTimeout = 2,
};

// What expired in a timeout scan: the number of the reply timer.
enum TxTimeoutType : int {
    kTxT3 = 3,  // data primary
    kTxT6 = 6,  // Deselect.req or Linktest.req
    kTxT7 = 7,  // Select.req
};

// A data entry's timer is parked this far ahead (3 hours, in milliseconds)
// until its send has finished.
inline constexpr std::int64_t kTxSendPending = 10800 * 1000;

// True when DEVMODE keeps no table at all (both 0x10 and 0x20).
[[nodiscard]] bool TxTableDisabled(const acb& a) noexcept;

// The functions below take the process lock themselves, except TxAllocate;
// when the lock cannot be taken they change nothing and report a failure.

// Allocates XTRANX + 1 entries (nothing when the table is disabled) and
// empties it. The caller holds the process lock, or no other thread uses the
// block yet. Returns 0 or -12.
int TxAllocate(acb& a) noexcept;
// Empties the table (a new connection).
void TxClear(acb& a) noexcept;

// Gives `head` new system bytes: the next transaction id after `xid` (XIDMIN
// .. XIDMAX, wrapping) in the lower half, source | (xid >> 16) in the upper.
// Returns 0, or -1 (head unchanged) when the process lock cannot be taken.
[[nodiscard]] int NewSystemBytes(acb& a, SecsHeader& head, int source) noexcept;

// Removes entry `index` (entries behind it move up). Returns 0, -2 or -1.
int TXDelete(acb& a, int label, int index) noexcept;

// Takes the first entry whose timer ran out before `now`, copies its header
// into `expired` and removes it. Returns kTxT3, kTxT6 or kTxT7, or -1. With
// `data_only` control requests are left alone.
int TXTimeoutScan(acb& a, SecsHeader& expired, std::int64_t now, bool data_only = false) noexcept;

// The time at which the first entry's timer runs out (0: none is open), so
// the control loop wakes when a reply is due rather than at its next pass.
// With `data_only` control requests are left out, as in the scan.
[[nodiscard]] std::int64_t TxNextExpiry(acb& a, bool data_only = false) noexcept;

// Milliseconds of a timer given in seconds (T3, T6, T7).
[[nodiscard]] constexpr std::int64_t TimerMs(int seconds) noexcept {
    return std::int64_t{seconds} * 1000;
}

// Queues the S9 message `function` (1, 7, 9 or 11) for the offending header
// on the send queue. Returns the queue's put result (negative on failure).
int SendErrorMessage(acb& a, const SecsHeader& offending, int stream, int function) noexcept;

}  // namespace qx

// Enters a control request or a data primary with the W-bit. Returns 0 (also
// when nothing is entered) or -28 when the table is full.
int TXAdd(qx::acb& a, const qx::SecsHeader& head) noexcept;
int TXAdd(qx::acb& a, const qx::SecsHeader& head, std::int64_t now) noexcept;

// Matches a received message (or, with refresh, the reply shape of a message
// just written) against the table. Found: 0, and the entry is deleted, or with
// refresh its timer restarts at now. Not found: 0 for control messages, stream
// 9 and DEVMODE 0x2, else -2. A data primary that names nothing gives -22.
// `body` is the message body (S9 messages name their transaction in it).
int SearchDel(qx::acb& a, const qx::SecsHeader& head, bool refresh,
              std::span<const std::uint8_t> body) noexcept;
int SearchDel(qx::acb& a, const qx::SecsHeader& head, bool refresh,
              std::span<const std::uint8_t> body, std::int64_t now) noexcept;

// Expires every entry whose timer ran out: trace record, event 83/86/87 on the
// receive queue, state 1 after a Select.req (T7) or Deselect.req (T6), S9F9
// after T3 and Separate.req after T6. Nothing when the table is disabled.
void ContT3TO(qx::acb& a) noexcept;
void ContT3TO(qx::acb& a, std::int64_t now) noexcept;
// While the link is not selected: only data primaries time out, reported to the
// application without an S9F9 (there is no session to send it on).
void ContT3TOUnselected(qx::acb& a) noexcept;
void ContT3TOUnselected(qx::acb& a, std::int64_t now) noexcept;
// A new connection: primaries still open from the previous one can never be
// answered; each is reported now as a T3 timeout (no S9F9), then the table is
// emptied.
void ContT3ExpireOpenData(qx::acb& a) noexcept;
