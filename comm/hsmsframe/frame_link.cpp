/*
 * Attaches and detaches the link's socket, wakes readers and writers blocked on it, converts frame
 * timeouts to milliseconds and maps two socket errors to framing codes.
 */
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "comm/hsmsframe/frame_errors.h"
#include "comm/hsmsframe/hsms_frame.h"
#include "net/tcp/net_errno.h"

namespace qx {

bool HsmsDetachSocket(acb& a) noexcept {
    HsmsLink& l = a.net;
    // Clearing fd first makes later reads and writes find no socket. The function returns false
    // when none was attached.
    l.fd.store(0);
    if (l.ncb.sd() <= 0) return false;
    l.wake.Signal();
    (void)QXNShutdown(&l.ncb, 0);
    // The woken reader and writer leave their calls before the descriptor goes.
    std::unique_lock closing(l.use);
    (void)QXNClose(&l.ncb);
    return true;
}

void HsmsAttachSocket(acb& a, SocketBlock&& ep) noexcept {
    HsmsLink& l = a.net;
    (void)HsmsDetachSocket(a);
    l.ncb = std::move(ep);
    (void)QXNSetNoDelay(&l.ncb, 1);
    l.prefix_have = 0;
    l.prefix_fd = 0;
    l.wake.Clear();
    if (a.fexit.load() != 0) l.wake.Signal();
    const int sd = l.ncb.sd();
    l.fd.store(sd);
    a.sd = sd;
}

void HsmsWakeLink(acb& a) noexcept {
    a.net.wake.Signal();
}

int FrameTimeoutMs(int timeout) noexcept {
    // A negative timeout is already milliseconds, e.g. -250 gives 250. A positive one is seconds,
    // e.g. 3 gives 3000, clamped to INT_MAX.
    if (timeout < 0) return timeout == INT_MIN ? INT_MAX : -timeout;
    if (timeout > INT_MAX / 1000) return INT_MAX;
    return timeout * 1000;
}

SysResult MapSocketError(SysResult r) noexcept {
    if (r.sys_errno() == kNetErrAddrInUse) return SysResult::Code(kFrameAddrInUse);
    if (r.sys_errno() == kNetErrConnReset) return SysResult::Code(kFrameReset);
    return r;
}

}  // namespace qx
