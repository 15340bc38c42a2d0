/*
 * Opens listening sockets into a ListenBlock and accepts connections from them into a SocketBlock.
 * QXNListen calls ListenOne once per port, or once for a local socket's path. Each call appends an
 * entry holding its socket and the port it is bound to, and a failure closes every entry opened so
 * far. QXNAcceptEx polls all listening sockets, plus an optional wake event, accepts from the
 * first ready one, sets TCP_NODELAY for IP peers and fills in the peer text. QXNCloseListener
 * closes the sockets, removes a local path and resets the block, and QXNListen calls it first on a
 * block that is still open.
 */
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/un.h>

#include <cstring>
#include <utility>

#include "net/tcp/socket.h"
#include "net/tcp/socket_util.h"
#include "net/tcp/wake_event.h"
#include "util/base/result.h"

using namespace qx;

namespace {

// The steps run in order: socket, then address reuse, which must be set before bind, then bind,
// listen and non-blocking mode. The entry goes at lb.count, which stays below kNetMaxListen
// because QXNListen limits nports. Until the end, sd closes the socket on every early return.
SysResult ListenOne(ListenBlock& lb, int flags, const char* host, int backlog, int port) noexcept {
    sockaddr_storage addr{};
    socklen_t len = 0;
    int family = 0, type = 0, protocol = 0;
    // Port 0 lets the system choose a free port; the entry reports the chosen one.
    const SysResult resolved = ResolveAddress(flags, host, port, port == 0 ? "0" : nullptr, 1, &addr,
                                              &len, &family, &type, &protocol);
    if (resolved.failed()) return resolved;
    FdHandle sd(socket(family, type | SOCK_CLOEXEC, protocol));
    if (!sd) return SysError();
    if (flags & kNetReuseAddr) {
        const int one = 1;
        if (setsockopt(sd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
            return SysError();
        }
    }
    if (bind(sd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) return SysError();
    if (listen(sd.get(), backlog) != 0) return SysError();
    if (flags & kNetNonBlocking) {
        if (const SysResult rc = SetBlocking(sd.get(), false); rc.failed()) return rc;
    }
    // ResolveAddress reports the port on success. A local socket keeps that value.
    int bound_port = resolved.count();
    if (family == AF_INET || family == AF_INET6) {
        // A port of 0 asks the system for one: report the one it chose.
        sockaddr_storage got{};
        socklen_t got_len = sizeof got;
        // If getsockname fails, the entry keeps the resolved port.
        if (getsockname(sd.get(), reinterpret_cast<sockaddr*>(&got), &got_len) == 0) {
            bound_port =
                ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&got)->sin_port
                                        : reinterpret_cast<sockaddr_in6*>(&got)->sin6_port);
        }
    } else {
        // The path is kept so that QXNCloseListener can unlink it and PeerText can name local
        // peers with it.
        CopyText(lb.path, sizeof lb.path, host);
    }
    // The socket is released first because NonZeroFd closes it itself when it has to move it off
    // 0. A failed move returns -1 with the original socket already closed.
    FdHandle fd(NonZeroFd(sd.release()));
    if (!fd) return SysError();
    lb.entries[lb.count].port = bound_port;
    lb.entries[lb.count].sd = std::move(fd);
    ++lb.count;
    return {};
}

// Peer text of an accepted connection: numeric, or the reverse look-up name.
void PeerText(const sockaddr_storage& addr, socklen_t len, const ListenBlock& lb, char* out,
              int size) noexcept {
    // A local peer has no address text, so the listener's path stands in for it.
    if (addr.ss_family == AF_UNIX) {
        CopyText(out, size, lb.path);
        return;
    }
    // The option word is read at each accept, so changing it affects the next connection.
    const int numeric_only = QXNGetOption() & kNetOptNumericPeer;
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&addr), len, out,
                    static_cast<socklen_t>(size), nullptr, 0,
                    numeric_only ? NI_NUMERICHOST : 0) != 0) {
        // A failed look-up leaves the peer text empty instead of failing the accept.
        CopyText(out, size, "");
    }
}

}  // namespace

int QXNListen(ListenBlock* lb, int flags, const char* host, int backlog, int nports,
              const int* ports) noexcept {
    if (lb == nullptr) return kInvalid;
    // Reopening a block closes its old sockets and unlinks its old path before anything new is
    // bound.
    if (lb->count > 0) QXNCloseListener(lb);
    *lb = ListenBlock{};
    const bool local = (flags & kNetFamilyMask) == kNetLocal;
    // A local listener ignores ports: it opens one socket and passes port 0.
    if (!local && (nports <= 0 || nports > kNetMaxListen || ports == nullptr)) return kInvalid;
    if (local) nports = 1;
    // For example, a backlog of 0 becomes 8.
    if (backlog <= 0) backlog = 8;
    lb->flags = flags;
    for (int i = 0; i < nports; ++i) {
        const SysResult rc = ListenOne(*lb, flags, host, backlog, local ? 0 : ports[i]);
        // A partial listener is closed and cleared, so the caller never sees some ports open. A
        // system error comes back as its errno negated.
        if (rc.failed()) {
            QXNCloseListener(lb);
            return NetReturn(rc);
        }
    }
    return kOk;
}

int QXNAcceptEx(ListenBlock* lb, int timeout_ms, SocketBlock* ep, char* peer, int peer_size,
                int* port, const WakeEvent* wake) noexcept {
    if (lb == nullptr || ep == nullptr) return kInvalid;
    if (lb->count <= 0) return kNotOpen;
    // A non-blocking listener with no limit is polled for 1 ms, so it returns 1 when nothing is
    // pending instead of blocking.
    if (timeout_ms <= 0 && (lb->flags & kNetNonBlocking)) timeout_ms = 1;
    pollfd fds[kNetMaxListen + 1];
    nfds_t n = 0;
    for (int i = 0; i < lb->count; ++i) fds[n++] = {lb->entries[i].sd.get(), POLLIN, 0};
    // Only one blocking listener, with no time limit and no wake event, skips poll and blocks in
    // accept4 with ready left at 0.
    const bool waits = timeout_ms > 0 || lb->count > 1 || wake != nullptr;
    int ready = 0;
    if (waits) {
        if (wake != nullptr) fds[n++] = {wake->Fd(), POLLIN, 0};
        const int rc = PollRestart(fds, n, timeout_ms > 0 ? timeout_ms : -1);
        if (rc < 0) return NetReturn(SysError());
        // The wake event is checked first, so a stop request wins even when a connection is also
        // ready. The event is left signalled.
        if (wake != nullptr && (fds[n - 1].revents & POLLIN)) return kTerminate;
        if (rc == 0) return kNetAcceptNone;
        while (ready < lb->count && !(fds[ready].revents & (POLLIN | POLLERR | POLLHUP))) ++ready;
        // This is reached when poll reported only non-input events on the wake event.
        if (ready == lb->count) return kNetAcceptNone;
    }
    const ListenEntry& entry = lb->entries[ready];
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    int sd = accept4(entry.sd.get(), reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    while (sd < 0 && errno == EINTR) {
        sd = accept4(entry.sd.get(), reinterpret_cast<sockaddr*>(&addr), &len, SOCK_CLOEXEC);
    }
    if (sd < 0) {
        // A non-blocking listener with nothing pending, or a peer that gave up.
        if (errno == EAGAIN || errno == ECONNABORTED) return kNetAcceptNone;
        return NetReturn(SysError());
    }
    FdHandle accepted(NonZeroFd(sd));
    if (!accepted) return NetReturn(SysError());
    *ep = SocketBlock{};  // closes a socket the endpoint still holds
    // Only the family bits pass to the endpoint. The accepted socket is blocking whatever the
    // listener's mode.
    ep->flags = lb->flags & kNetFamilyMask;
    ep->count = 1;
    ep->port = entry.port;
    ep->fd = std::move(accepted);
    if (addr.ss_family == AF_INET || addr.ss_family == AF_INET6) {
        const int one = 1;
        // A failure to set TCP_NODELAY is ignored.
        setsockopt(ep->sd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    PeerText(addr, len, *lb, ep->peer, sizeof ep->peer);
    // CopyText does nothing for a null peer or a size of 0 or less.
    CopyText(peer, peer_size, ep->peer);
    if (port != nullptr) *port = entry.port;
    return kOk;
}

int QXNAccept(ListenBlock* lb, int timeout_ms, SocketBlock* ep, char* peer, int peer_size,
              int* port) noexcept {
    return QXNAcceptEx(lb, timeout_ms, ep, peer, peer_size, port, nullptr);
}

int QXNCloseListener(ListenBlock* lb) noexcept {
    if (lb == nullptr) return kInvalid;
    if (lb->count <= 0) return kNotOpen;
    for (int i = 0; i < lb->count; ++i) lb->entries[i].sd.reset();
    // Only a local listener has a path. Unlinking it lets a later listen bind the same name again.
    if (lb->path[0] != '\0') unlink(lb->path);
    *lb = ListenBlock{};
    return kOk;
}
