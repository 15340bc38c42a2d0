// Calls on a socket number whose SocketBlock lives elsewhere: for threads
// that use a connection published as a plain number while its owner keeps
// the block (and alone may close it). Results as for the QXN calls, with a
// system error kept as errno.
#pragma once

#include "util/base/sys_result.h"

namespace qx {

class WakeEvent;

// QXNRecvEx on socket sd (> 0).
SysResult RecvOn(int sd, void* buffer, int size, int timeout_ms, const WakeEvent* wake) noexcept;

// QXNSetKeepAlive on socket sd (> 0).
SysResult SetKeepAliveOn(int sd, int on) noexcept;

}  // namespace qx
