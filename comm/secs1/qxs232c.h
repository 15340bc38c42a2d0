// The SECS-I block transfer protocol of one connection: opening and closing the
// line (serial port, or the same byte stream over TCP), and receiving and sending
// whole messages block by block. The names QXS232CRead and QXS232CWrite stand
// for the protocol's 232CRead and 232CWrite: C++ names cannot start with a digit.
//
// The receive thread opens the line, then calls QXS232CRead in a loop; the send
// thread calls QXS232CWrite. The two share the line through its line lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "comm/block/acb.h"
#include "comm/mssg/secs_header.h"
#include "comm/secs1/secs1_limits.h"

namespace qx {

// Protocol error (length byte below 10, or a write on the line failed).
inline constexpr int kSecs1Protocol = -134;

struct Secs1Options {
    Secs1Options() = default;
    Secs1Options(std::chrono::milliseconds unit) : second(unit) {}  // NOLINT: {unit} reads well

    // Length of one "second" of the T2 and T4 timers and of the TCP connect and
    // accept waits; tests shorten it so that timeouts come quickly.
    std::chrono::milliseconds second{1000};
    // Asked when an ENQ opens a new message: true once the receiver has room
    // for it, waiting at most the given time. The ENQ is answered with EOT only
    // then; otherwise the sender's T2 and retries hold it (the line's flow
    // control). Empty: always room.
    std::function<bool(std::chrono::milliseconds)> room;
    // Told of every change of the line's connection: the peer ("host:port", or
    // the serial device) when one is made, null when it is lost. Called before
    // the new connection is used, from whichever thread saw the change (the
    // receive, send or accept thread), one call at a time; must not use the line.
    std::function<void(const char* peer)> on_connection;
};

// Asked by a send at least every INTER0 ms while it waits on the line (for the
// line lock, for EOT or for ACK); true ends the send with -4, as `fexit` does.
// Runs in the sending thread, maybe under the line lock's own mutex: it must
// neither block nor use the line.
using Secs1SendWatch = std::function<bool()>;

}  // namespace qx

// Opens the line from the connection's parameters (SECSMODE, SDEVICE, SSPEED ...,
// HOST, PORT) and keeps it in `a.secs1`. Returns 0, -16 when a line is already
// open, -12 when the receive buffer cannot be had, or the open's negative code.
// With the TCP transport a failed connect or an accept timeout does not fail the
// open: the first read that finds no connection makes it.
[[nodiscard]] int QXS232COpen(qx::acb& a) noexcept;
[[nodiscard]] int QXS232COpen(qx::acb& a, const qx::Secs1Options& options) noexcept;

// Closes the line; calls still running on it end with -9. Returns 0 or -9.
int QXS232CClose(qx::acb& a) noexcept;

// Wakes every wait on the line at once so that a freshly set `fexit` is seen now
// rather than at the end of the current poll slice. Safe from any thread.
void QXS232CWake(qx::acb& a) noexcept;

// 232CRead: receives one complete message. Returns the body length with `head`
// (host order) filled in, or a negative code: -4 terminate, -7 too large, -8
// checksum (NAK not writable), -9 line not open, -134 protocol, -980 illegal block
// number, -982 T2, -984 T4, -108 TCP connection lost and not re-made. After a
// failure `head` holds the header of the last block read, if any. When the body
// exceeds `size`, the part that fits is copied and the result is -7.
[[nodiscard]] int QXS232CRead(qx::acb& a, qx::SecsHeader* head, std::uint8_t* body,
                              int size) noexcept;

// 232CWrite: sends one complete message. Returns the number of body bytes sent or
// a negative code: -4, -7, -9, -22 (null header, or null body with length > 0),
// -134, -989 retry over. On return `head` holds the block word of the last block
// sent.
[[nodiscard]] int QXS232CWrite(qx::acb& a, qx::SecsHeader* head, const std::uint8_t* body,
                               int length) noexcept;
// The same, with `watch` asked while the send waits on the line.
[[nodiscard]] int QXS232CWrite(qx::acb& a, qx::SecsHeader* head, const std::uint8_t* body,
                               int length, const qx::Secs1SendWatch& watch) noexcept;
