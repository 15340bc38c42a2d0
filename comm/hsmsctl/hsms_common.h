// Pieces shared by the HSMS control procedures, the data message loops and
// the connection set-up: queue records without body, run-flag helpers,
// progress markers and the control message header rules.
#pragma once

#include <atomic>
#include <cstdint>

#include "comm/block/acb.h"
#include "comm/mssg/secs_header.h"
#include "comm/qdt/qdt.h"

namespace qx {

// Control message types (SType) of an HSMS header.
enum HsmsSType : int {
    kSTypeData = 0,
    kSTypeSelectReq = 1,
    kSTypeSelectRsp = 2,
    kSTypeDeselectReq = 3,
    kSTypeDeselectRsp = 4,
    kSTypeLinktestReq = 5,
    kSTypeLinktestRsp = 6,
    kSTypeRejectReq = 7,
    kSTypeSeparateReq = 9,
};

// Reasons of a Reject.req (header byte 3).
enum HsmsRejectReason : int {
    kRejectSType = 1,
    kRejectPType = 2,
    kRejectNoTransaction = 3,
    kRejectNotSelected = 4,
};

inline constexpr std::uint16_t kControlSession = 0xFFFF;

// The selection state of the session at device position `pos` on HSMS-GS,
// else of the link.
[[nodiscard]] int SessionState(const acb& a, int pos) noexcept;

// Puts an event without body (length 26) on the receive queue; `head` may be
// null. Returns the queue's put result (negative on failure).
int PutReceiveEvent(acb& a, int req, int rtn, const SecsHeader* head = nullptr) noexcept;

// Puts a request without body on the send queue (the engine's own requests:
// control responses, rejects, separate). Returns the put result.
int PutSendRequest(acb& a, int req, int rtn, const SecsHeader& head) noexcept;

// `xlt` is written by the send, receive and connecting threads and read by
// the control thread's link-test check.
inline void SetLastLinkTest(acb& a, std::int64_t ms) noexcept {
    std::atomic_ref<std::int64_t>(a.xlt).store(ms, std::memory_order_relaxed);
}

// True when `fexit` or the given break flag is set.
[[nodiscard]] inline bool StopRequested(const acb& a, const std::atomic<int>& brk) noexcept {
    return a.fexit.load() != 0 || brk.load() != 0;
}

// Sets `fexit` and wakes every wait of the HSMS threads of the block at once:
// socket reads, the acceptor and the wait for an active connection.
void HsmsRequestStop(acb& a) noexcept;

// Session id of a control header after the SECSMODE 0x200/0x10 rule: an id
// other than 0xFFFF is cut to 15 bits, with bit 15 set for the equipment.
[[nodiscard]] std::uint16_t ControlSessionId(const acb& a, std::uint16_t id) noexcept;

// A control header: session id (after ControlSessionId), byte 2, byte 3,
// PType 0, the SType and the given system bytes.
[[nodiscard]] SecsHeader ControlHeader(const acb& a, std::uint16_t session, int byte2, int byte3,
                                       int stype, std::uint32_t system_bytes) noexcept;

// Header byte 2 of the requests this side originates: 0x80 with SECSMODE 0x800.
[[nodiscard]] int RequestByte2(const acb& a) noexcept;

// Writes a control message without body. Returns 0 or the write failure.
int WriteControl(acb& a, const SecsHeader& head) noexcept;

}  // namespace qx
