// HSMS message framing over TCP: one message at a time between the engine's
// connection socket and a host-order SecsHeader plus a separate body buffer.
//
// Wire form: a 4-byte big-endian length (10 + body length), the 10-byte header
// in wire order, then the body. The first 14 bytes are the frame prefix.
#pragma once

#include <cstdint>
#include <source_location>
#include <span>

#include "comm/block/acb.h"
#include "comm/mssg/secs_header.h"
#include "util/base/sys_result.h"

namespace qx {

// Result codes of the framing layer beyond the shared ones.
enum FrameResult : int {
    kFrameShortWrite = -1,   // a send took fewer bytes than asked
    kFrameAddrInUse = -100,  // socket error "address in use"
    kFrameReset = -107,      // the connection was reset
    kFrameBadLength = -970,  // the length field was below 10 (no header)
    kFrameAborted = -971,    // the application cut the write (stop or close)
};

// Bytes of excess body dropped per read while a frame is cut to its limit.
inline constexpr int kFrameDiscardPiece = 65536;
// Level of the RECEIVE and SEND records of the communication trace.
inline constexpr int kFrameTraceLevel = 4;

// Makes `ep` the connection socket of the engine block: publishes it to the
// reader and writer, forgets any partial prefix and clears a pending wake-up
// (unless a stop is already requested). The block owns the socket from now
// on; a socket it still held is closed first as by HsmsDetachSocket.
void HsmsAttachSocket(acb& a, SocketBlock&& ep) noexcept;

// Unpublishes the block's connection socket and wakes every wait on it, then
// closes it once the reader and writer have left their calls. Returns false
// when the block held no socket.
bool HsmsDetachSocket(acb& a) noexcept;

// Ends every socket wait of the link at once (stop request). Sticky until the
// next HsmsAttachSocket.
void HsmsWakeLink(acb& a) noexcept;

// The int that TCPRead and TCPWrite return for a framing result: a count or
// code as it is, any other system error as its errno negated.
[[nodiscard]] constexpr int FrameReturn(SysResult r) noexcept {
    return r.Negated();
}

// Reads one message like TCPRead, with a system error kept as errno. While
// the link is not selected, the monotonic time `unselected_deadline_ms` (0:
// none) also ends the read, even with bytes still arriving: the result is
// then code -987 (T7).
[[nodiscard]] SysResult HsmsReadFrame(acb& a, SecsHeader& head, std::span<std::uint8_t> body, int capacity, int timeout,
                  std::int64_t unselected_deadline_ms,
                  std::source_location where = std::source_location::current()) noexcept;

// Converts TCPRead's timeout argument to milliseconds: negative values are
// milliseconds, positive ones seconds; 0 or less after conversion waits
// without limit (returned as 0).
[[nodiscard]] int FrameTimeoutMs(int timeout) noexcept;

}  // namespace qx

// Reads one message. head receives the header in host order; at most
// min(XMSGSIZE, capacity) body bytes are stored in body (capacity <= its
// size), the excess is read and dropped with `xerr1` = -7. timeout bounds each
// wait for the frame prefix (see FrameTimeoutMs); once a frame's first byte
// is in, T8 bounds every gap between its bytes, prefix and body alike. A
// prefix cut by the timeout is kept in the block and completed by the next
// call. Returns the stored body length, or -990 (no complete prefix in time),
// -988 (T8), -108 (peer closed), -107 (reset), -100, -9 (no socket), -4
// (woken by a stop request), -970 (length field below 10: the stream has no
// frame boundary left) or another negated socket error.
int TCPRead(qx::acb& a, qx::SecsHeader& head, std::span<std::uint8_t> body, int capacity,
            int timeout, std::source_location where = std::source_location::current()) noexcept;

// Writes one message: prefix and body leave in one gather write without being
// copied together. A peer that takes no bytes ends the write after T8 without
// progress (-988) or, for a data message, after its T3 in all (-983); a stop
// or shutdown of the link (-4) and the application's abort (-971,
// SendGate::AbortWrites) end it at once. After -988, -983 and -971 the
// stream has lost its frame boundary: `net.write_cut` holds the result and
// the caller ends the connection. Otherwise returns the body length, or -9
// (no socket), -1, -107, -100 or another negated socket error.
int TCPWrite(qx::acb& a, const qx::SecsHeader& head, std::span<const std::uint8_t> body,
             std::source_location where = std::source_location::current()) noexcept;
