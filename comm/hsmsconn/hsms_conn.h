// HSMS connection establishment: the engine's receive thread listens and
// accepts (passive side, SECSMODE 0x40 clear) or waits for the connection the
// send thread makes (active side), and runs the receive loop on it.
//
// A further connection while one is installed is refused (closed at once),
// held for T7 and answered (SECSMODE 0x1000), or replaces the installed one
// (SECSMODE 0x100). With SECSMODE 0x20000 connections of one process that
// share a PORT share one listener.
#pragma once

#include "comm/block/acb.h"

namespace qx {

// Refused connections held at once (SECSMODE 0x1000); one more is closed at once.
inline constexpr int kHsmsCancelSlots = 8;
// Usable entries of the shared port table, numbered from 1.
inline constexpr int kSharedPortEntries = 64;
// Backlog of the listening socket.
inline constexpr int kHsmsListenBacklog = 4;
// Pause between listening attempts, milliseconds.
inline constexpr int kHsmsListenRetryMs = 1000;

}  // namespace qx

// Receive thread main of an HSMS connection. Returns 0 or a negative result
// (also stored in `xerr`); at its end `fexit` is set.
int RecvHSMS(qx::acb& a) noexcept;

// Runs the receive loop on the connection installed in `a`, then shuts the
// connection down. Returns -9 when the block is not open, else the loop's result.
int ThreadRecvHSMS(qx::acb& a) noexcept;
