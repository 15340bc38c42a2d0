// Connecting the socket of an active SECS-I-over-TCP line so that a stop
// request ends the wait at once instead of after the connect time limit.
#pragma once

#include "net/tcp/socket.h"
#include "net/tcp/wake_event.h"
#include "util/base/sys_result.h"

namespace qx {

// Connects the endpoint made by QXNCreateSocket to host:port within
// timeout_ms (<= 0: without limit), ending early when `wake` is signalled.
// 0, code -138 (time limit), -107 (refused or failed), -9 (no socket), a
// resolver code, or -4 when woken; a failing system call as its errno. On
// failure the socket is closed.
[[nodiscard]] SysResult ConnectWakeable(SocketBlock& ep, const char* host, int port, int timeout_ms,
                                        const WakeEvent& wake) noexcept;

}  // namespace qx
