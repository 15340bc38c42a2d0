// Connecting the socket of an active SECS-I-over-TCP line so that a stop
// request ends the wait at once instead of after the connect time limit.
#pragma once

#include "net/tcp/socket.h"
#include "net/tcp/wake_event.h"

namespace qx {

// Connects the endpoint made by QXNCreateSocket to host:port within
// timeout_ms (<= 0: without limit), ending early when `wake` is signalled.
// Results as QXNConnect gives them (0, -138, -107, a resolver or system code),
// or -4 when woken; on failure the socket is closed.
[[nodiscard]] int ConnectWakeable(SocketBlock& ep, const char* host, int port, int timeout_ms,
                                  const WakeEvent& wake) noexcept;

}  // namespace qx
