// The two loops of an established HSMS connection and the data message
// handlers: the receive loop reads every frame, checks it, matches replies and
// hands messages and events to the receive queue; the send loop takes the
// requests of the send queue and writes them. Only the send loop writes to
// the socket; the receive side queues its replies.
#pragma once

#include <cstdint>
#include <span>

#include "comm/block/acb.h"
#include "comm/mssg/secs_header.h"
#include "comm/qdt/qdt.h"

namespace qx {

// Longest wait of one receive poll; the loop checks its timers after each.
inline constexpr int kHsmsReceivePollMs = 1000;
// Longest single connect attempt of an active side, seconds.
inline constexpr int kHsmsConnectAttemptCapSeconds = 3;
// Pause between two connect attempts, milliseconds.
inline constexpr int kHsmsConnectRetryMs = 1000;

// Puts a received message (head area of `record` followed by `len` body
// bytes) on the receive queue with the given head fields; `len` is stored.
// Returns the put result.
int PutReceivedRecord(acb& a, QdtHead& head, std::span<std::uint8_t> record, int len) noexcept;

}  // namespace qx

// Receive loop of one connection. Returns 1 when a stop was requested or the
// buffer could not be had, 0 when the connection ended (events posted). The
// caller shuts the connection down afterwards.
int RecvHSMSProc(qx::acb& a) noexcept;

// Data message (SType 0). `record` holds the 26-byte head area followed by
// `len` body bytes. Returns the check result (0, -19, -7), -42 when not
// selected, or a queue put failure.
int RecvHSMSData(qx::acb& a, qx::QdtHead& head, std::span<std::uint8_t> record, int len) noexcept;

// Device id and size checks of a received data message. Returns 0, -19
// (device id not configured; S9F1 queued) or -7 (body cut; S9F11 queued).
int CheckReceivedData(qx::acb& a, const qx::QdtHead& head, std::span<const std::uint8_t> body,
                      int len) noexcept;

// Send thread main: runs the send loop until a stop; sets `fexit`. Returns 0.
int SendHSMS(qx::acb& a) noexcept;

// Send loop of one connection (or of the time without one). Returns 1 (stop
// requested or no buffer), 0 (the connection ended) or a negative queue result.
int SendHSMSProc(qx::acb& a) noexcept;

// Request 0. `req.header` may get new system bytes (SRCID0 == SRCID1), which
// the send result then carries. Returns 0, -42, -19, -28 or the write failure.
int SendHSMSData(qx::acb& a, qx::QdtHead& req, std::span<const std::uint8_t> body) noexcept;

// Request 91 on an active side: connects to HOST:PORT within T5 seconds.
// Returns 0 (event 91 posted), -961, -42 (not in state 0) or -22 (passive).
int SendHSMSConnect(qx::acb& a, qx::QdtHead& req) noexcept;

// Queues request 7 (Reject.req) for `rejected` with `reason`. Returns the put result.
int SendRejectMessage(qx::acb& a, const qx::SecsHeader& rejected, int reason) noexcept;
