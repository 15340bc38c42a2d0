/*
 * Connects an already open socket to a peer within a time limit, and a wake event can cut the wait
 * short. ConnectWakeable takes the endpoint's stored peer when no host is given. Connect then
 * resolves the address, makes the socket non-blocking and starts the connect, handing a pending
 * one to AwaitConnected. A failed result closes the endpoint.
 */
#include "comm/secs1/line_connect.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "net/tcp/socket_util.h"
#include "util/base/result.h"

namespace qx {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until the connect finished or was woken; the time left is recomputed
// after every interrupted poll.
SysResult AwaitConnected(int sd, int timeout_ms, const WakeEvent& wake) noexcept {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int wait = -1;
        // A timeout of zero or less polls with -1, which means no limit. Otherwise the wait is the
        // time left, rounded up so that a fraction of a millisecond still waits 1 ms instead of 0.
        if (timeout_ms > 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return SysResult::Code(kTimeLimit);
            wait = static_cast<int>(left);
        }
        pollfd fds[2] = {{sd, POLLOUT, 0}, {wake.Fd(), POLLIN, 0}};
        const int n = ::poll(fds, 2, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            return SysResult::Code(kNetConnectFailed);
        }
        if (n == 0) continue;  // the deadline check above ends the wait
        // The wake is tested before the socket, so a wake that arrives together with a finished
        // connect still ends with kTerminate.
        if (fds[1].revents != 0) return SysResult::Code(kTerminate);
        int err = 0;
        socklen_t len = sizeof err;
        // Writability alone does not mean success. SO_ERROR holds the outcome of the asynchronous
        // connect.
        if (::getsockopt(sd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            return SysResult::Code(kNetConnectFailed);
        }
        return SysResult();
    }
}

SysResult Connect(SocketBlock& ep, const char* host, int port, int timeout_ms,
                  const WakeEvent& wake) noexcept {
    sockaddr_storage addr{};
    socklen_t len = 0;
    const SysResult resolved =
        ResolveAddress(ep.flags, host, port, nullptr, 1, &addr, &len, nullptr, nullptr, nullptr);
    if (resolved.failed()) return resolved;
    const int flags = ::fcntl(ep.sd(), F_GETFL);
    if (flags < 0 || ::fcntl(ep.sd(), F_SETFL, flags | O_NONBLOCK) < 0) {
        return SysResult::LastError();
    }
    // A wake already signalled ends the call before any connect is started.
    if (wake.IsSignalled()) return SysResult::Code(kTerminate);
    if (::connect(ep.sd(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        const int err = errno;
        // A refusal is not a time-out.
        if (err == ECONNREFUSED) return SysResult::Code(kNetConnectFailed);
        if (err != EINPROGRESS && err != EAGAIN && err != EINTR) {
            return SysResult::Code(kTimeLimit);
        }
        if (const SysResult rc = AwaitConnected(ep.sd(), timeout_ms, wake); rc.failed()) {
            return rc;
        }
    }
    ep.count = 1;
    // The port stored is the count carried by the resolve result, not the `port` argument.
    ep.port = resolved.count();
    return SysResult();
}

}  // namespace

SysResult ConnectWakeable(SocketBlock& ep, const char* host, int port, int timeout_ms,
                          const WakeEvent& wake) noexcept {
    if (ep.sd() <= 0) return SysResult::Code(kNotOpen);
    if (host == nullptr || *host == '\0') host = ep.peer;
    const SysResult rc = Connect(ep, host, port, timeout_ms, wake);
    // A failed result closes the endpoint through QXNClose before it is returned.
    if (rc.failed()) (void)QXNClose(&ep);
    return rc;
}

}  // namespace qx
