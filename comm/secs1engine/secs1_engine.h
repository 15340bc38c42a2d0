// The SECS-I message engine of the control engine: the bodies of the receive
// and send threads of a SECS-I connection. The receive thread owns the line:
// it opens it, hands every message and line failure to the receive queue, and
// closes it (which ends the send thread too). The send thread takes requests
// from the send queue, writes messages and answers on the send-result queue.
#pragma once

#include <cstdint>
#include <span>

#include "comm/block/acb.h"
#include "comm/qdt/qdt.h"
#include "comm/secs1/qxs232c.h"

// Receive thread body: opens the line, runs RecvSECSProc, closes the line and
// sets `fexit`. A failed open is reported once to the receive queue and the
// line is tried again every INTER2 ms meanwhile (state 0). Returns 0, or the
// first open's negative code (also kept in `xerr`).
int RecvSECS(qx::acb& a) noexcept;

// The receive loop, until `fexit` or `fbrk0`, a failed put into the receive
// queue, or a record buffer that cannot be had.
void RecvSECSProc(qx::acb& a) noexcept;

// Hands one received message over: `record` holds the 26-byte head (its
// header filled) followed by `length` body bytes and two spare bytes. Returns
// the received-data check's outcome (0 or -19), -42 when the line is not
// ready (nothing queued), or the failed put's code.
int RecvSECSData(qx::acb& a, std::span<std::uint8_t> record, int length) noexcept;

// Send thread body: runs SendSECSProc, then sets `fexit`. Returns 0.
int SendSECS(qx::acb& a) noexcept;

// The send loop, until `fexit` or `fbrk1`, request 127, the line closing, a
// failed queue get or a failed put into the send-result queue. It serves the
// queue from the start; a data request waits until the line's first open has
// been tried.
void SendSECSProc(qx::acb& a) noexcept;

// Sends the data message of a send request. New system bytes (SRCID0 equal to
// SRCID1, primaries only) are written back into the request's header. Returns
// 0, -42 when the line is not ready, -28 when the transaction table is full,
// -238 (nothing sent) when its requester in this process gave up waiting,
// or the write's negative code.
// `watch`, when given, is asked while the send waits on the line (see
// QXS232CWrite); true ends the send with -4.
int SendSECSData(qx::acb& a, qx::QdtHead& request, std::span<const std::uint8_t> body,
                 const qx::Secs1SendWatch& watch = {}) noexcept;
