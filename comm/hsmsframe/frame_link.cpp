#include <cerrno>

#include "comm/hsmsframe/frame_errors.h"
#include "comm/hsmsframe/hsms_frame.h"
#include "net/tcp/net_errno.h"

namespace qx {

void HsmsAttachSocket(acb& a, const SocketBlock& ep) noexcept {
    HsmsLink& l = a.net;
    l.ncb = ep;
    SocketBlock nodelay = ep;
    (void)QXNSetNoDelay(&nodelay, 1);
    l.prefix_have = 0;
    l.prefix_fd = 0;
    l.wake.Clear();
    if (a.fexit.load() != 0) l.wake.Signal();
    l.fd.store(ep.sd > 0 ? ep.sd : 0);
    a.sd = ep.sd > 0 ? ep.sd : 0;
}

void HsmsWakeLink(acb& a) noexcept {
    a.net.wake.Signal();
}

int FrameTimeoutMs(int timeout) noexcept {
    if (timeout < 0) return timeout == INT_MIN ? INT_MAX : -timeout;
    if (timeout > INT_MAX / 1000) return INT_MAX;
    return timeout * 1000;
}

int MapSocketError(int code) noexcept {
    if (code == -kNetErrAddrInUse) return kFrameAddrInUse;
    if (code == -kNetErrConnReset) return kFrameReset;
    return code;
}

}  // namespace qx
