/*
 * Creates and connects stream sockets held in a SocketBlock. QXNCreateSocket resolves the host
 * only to learn the family, type and protocol, opens the socket and records the host. QXNConnect
 * later resolves the address again, connects with an optional time limit, and drops the socket on
 * failure unless kNetKeepOnFail is set.
 */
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

constexpr SysResult kFailedConnect = SysResult::Code(kNetConnectFailed);

// Waits for a non-blocking connect to finish.
SysResult FinishConnect(int sd, int flags, int timeout_ms, int error_before) noexcept {
    pollfd p{sd, POLLOUT, 0};
    const int rc = PollRestart(&p, 1, timeout_ms);
    // A poll error is reported as a failed connect.
    if (rc < 0) return kFailedConnect;
    if (rc == 0) {
        // With kNetNonBlocking the time-out was forced to 0, so an unfinished connect counts as a
        // failed connect, not as a time-out.
        if (flags & kNetNonBlocking) return kFailedConnect;
        return SysResult::Code(kTimeLimit);
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(sd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return kFailedConnect;
    // An SO_ERROR equal to the error connect itself returned is not treated as a failure.
    if (err != 0 && err != error_before) return kFailedConnect;
    return {};
}

SysResult ConnectSocket(SocketBlock& ep, int flags, const char* host, int port,
                        int timeout_ms) noexcept {
    sockaddr_storage addr{};
    socklen_t len = 0;
    const SysResult resolved =
        ResolveAddress(ep.flags, host, port, nullptr, 1, &addr, &len, nullptr, nullptr, nullptr);
    if (resolved.failed()) return resolved;
    // A non-blocking request never waits: FinishConnect polls once with a zero time-out.
    if (flags & kNetNonBlocking) timeout_ms = 0;
    const bool non_blocking = timeout_ms > 0 || (flags & kNetNonBlocking);
    if (non_blocking) {
        if (const SysResult rc = SetBlocking(ep.sd(), false); rc.failed()) return rc;
    }
    int rc = connect(ep.sd(), reinterpret_cast<const sockaddr*>(&addr), len);
    // Only a blocking connect is retried after EINTR; in the non-blocking case EINTR goes on to
    // FinishConnect.
    while (rc != 0 && errno == EINTR && !non_blocking) {
        rc = connect(ep.sd(), reinterpret_cast<const sockaddr*>(&addr), len);
    }
    const int err = rc == 0 ? 0 : errno;
    // Blocking mode is restored before the result is examined, so the socket is blocking again on
    // every path after this point.
    if (non_blocking) (void)SetBlocking(ep.sd(), true);
    if (rc != 0) {
        if (err == ECONNREFUSED) return kFailedConnect;  // a refusal is not a time-out
        // Errors other than the in-progress ones are returned as kTimeLimit.
        if (err != EINPROGRESS && err != EAGAIN && err != EINTR) return SysResult::Code(kTimeLimit);
        if (const SysResult w = FinishConnect(ep.sd(), flags, timeout_ms, err); w.failed()) {
            return w;
        }
    }
    if (addr.ss_family == AF_INET || addr.ss_family == AF_INET6) {
        const int one = 1;
        // Nagle is turned off only for IP sockets, since local sockets have no TCP options; the
        // call's result is ignored.
        setsockopt(ep.sd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ep.count = 1;
    // Stores the port the resolver found, which may come from a service name rather than `port`.
    ep.port = resolved.count();
    StoreHost(ep, host);
    return {};
}

}  // namespace

int QXNCreateSocket(SocketBlock* ep, int flags, const char* host) noexcept {
    if (ep == nullptr) return kInvalid;
    *ep = SocketBlock{};  // closes a socket the endpoint still holds
    int family = 0, type = 0, protocol = 0;
    // The port only matters for the look-up; any valid one tells the family.
    const SysResult rc =
        ResolveAddress(flags, host, 1, nullptr, 1, nullptr, nullptr, &family, &type, &protocol);
    if (rc.failed()) return NetReturn(rc);
    FdHandle sd(socket(family, type | SOCK_CLOEXEC, protocol));
    if (!sd) return NetReturn(SysError());
    // Other calls treat sd() <= 0 as not open; the descriptor passes through NonZeroFd before it
    // is stored.
    FdHandle fd(NonZeroFd(sd.release()));
    if (!fd) return NetReturn(SysError());
    ep->flags = flags;
    ep->count = 1;
    ep->fd = std::move(fd);
    StoreHost(*ep, host);
    return kOk;
}

int QXNConnect(SocketBlock* ep, int flags, const char* host, int port, int timeout_ms) noexcept {
    if (ep == nullptr) return kInvalid;
    if (ep->sd() <= 0) return kNotOpen;
    // An empty host reconnects to the peer recorded in the block.
    if (host == nullptr || *host == '\0') host = ep->peer;
    const SysResult rc = ConnectSocket(*ep, flags, host, port, timeout_ms);
    if (rc.failed() && !(flags & kNetKeepOnFail)) {
        ep->fd.reset();
        ep->count = 0;
    }
    return rc.failed() ? NetReturn(rc) : kOk;
}
