#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>

#include <cstring>
#include <utility>

#include "net/tcp/socket.h"
#include "net/tcp/socket_util.h"
#include "util/base/result.h"

using namespace qx;

namespace {

void StoreHost(SocketBlock& ep, const char* host) noexcept {
    CopyText(ep.peer, sizeof ep.peer, host);
}

// Waits for a non-blocking connect to finish. Returns 0 or a result code.
int FinishConnect(int sd, int flags, int timeout_ms, int error_before) noexcept {
    pollfd p{sd, POLLOUT, 0};
    const int rc = PollRestart(&p, 1, timeout_ms);
    if (rc < 0) return kNetConnectFailed;
    if (rc == 0) {
        if (flags & kNetNonBlocking) return kNetConnectFailed;
        return kTimeLimit;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return kNetConnectFailed;
    if (err != 0 && err != error_before) return kNetConnectFailed;
    return kOk;
}

int ConnectSocket(SocketBlock& ep, int flags, const char* host, int port, int timeout_ms) noexcept {
    sockaddr_storage addr{};
    socklen_t len = 0;
    const int resolved =
        QXNResolve(ep.flags, host, port, nullptr, 1, &addr, &len, nullptr, nullptr, nullptr);
    if (resolved < 0) return resolved;
    if (flags & kNetNonBlocking) timeout_ms = 0;
    const bool non_blocking = timeout_ms > 0 || (flags & kNetNonBlocking);
    if (non_blocking) {
        if (const int rc = SetBlocking(ep.sd(), false); rc != 0) return rc;
    }
    int rc = connect(ep.sd(), reinterpret_cast<const sockaddr*>(&addr), len);
    while (rc != 0 && errno == EINTR && !non_blocking) {
        rc = connect(ep.sd(), reinterpret_cast<const sockaddr*>(&addr), len);
    }
    const int err = rc == 0 ? 0 : errno;
    if (non_blocking) (void)SetBlocking(ep.sd(), true);
    if (rc != 0) {
        if (err == ECONNREFUSED) return kNetConnectFailed;  // a refusal is not a time-out
        if (err != EINPROGRESS && err != EAGAIN && err != EINTR) return kTimeLimit;
        if (const int w = FinishConnect(ep.sd(), flags, timeout_ms, err); w != 0) return w;
    }
    if (addr.ss_family == AF_INET || addr.ss_family == AF_INET6) {
        const int one = 1;
        setsockopt(ep.sd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ep.count = 1;
    ep.port = resolved;
    StoreHost(ep, host);
    return kOk;
}

}  // namespace

int QXNCreateSocket(SocketBlock* ep, int flags, const char* host) noexcept {
    if (ep == nullptr) return kInvalid;
    *ep = SocketBlock{};  // closes a socket the endpoint still holds
    int family = 0, type = 0, protocol = 0;
    // The port only matters for the look-up; any valid one tells the family.
    const int rc =
        QXNResolve(flags, host, 1, nullptr, 1, nullptr, nullptr, &family, &type, &protocol);
    if (rc < 0) return rc;
    FdHandle sd(socket(family, type | SOCK_CLOEXEC, protocol));
    if (!sd) return SysError();
    FdHandle fd(NonZeroFd(sd.release()));
    if (!fd) return SysError();
    ep->flags = flags;
    ep->count = 1;
    ep->fd = std::move(fd);
    StoreHost(*ep, host);
    return kOk;
}

int QXNConnect(SocketBlock* ep, int flags, const char* host, int port, int timeout_ms) noexcept {
    if (ep == nullptr) return kInvalid;
    if (ep->sd() <= 0) return kNotOpen;
    if (host == nullptr || *host == '\0') host = ep->peer;
    const int rc = ConnectSocket(*ep, flags, host, port, timeout_ms);
    if (rc != 0 && !(flags & kNetKeepOnFail)) {
        ep->fd.reset();
        ep->count = 0;
    }
    return rc;
}
