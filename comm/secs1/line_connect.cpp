#include "comm/secs1/line_connect.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "util/base/result.h"

namespace qx {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until the connect finished or was woken; the time left is recomputed
// after every interrupted poll.
int AwaitConnected(int sd, int timeout_ms, const WakeEvent& wake) noexcept {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        int wait = -1;
        if (timeout_ms > 0) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return kTimeLimit;
            wait = static_cast<int>(left);
        }
        pollfd fds[2] = {{sd, POLLOUT, 0}, {wake.Fd(), POLLIN, 0}};
        const int n = ::poll(fds, 2, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            return kNetConnectFailed;
        }
        if (n == 0) continue;  // the deadline check above ends the wait
        if (fds[1].revents != 0) return kTerminate;
        int err = 0;
        socklen_t len = sizeof err;
        if (::getsockopt(sd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            return kNetConnectFailed;
        }
        return kOk;
    }
}

int Connect(SocketBlock& ep, const char* host, int port, int timeout_ms,
            const WakeEvent& wake) noexcept {
    sockaddr_storage addr{};
    socklen_t len = 0;
    const int resolved =
        QXNResolve(ep.flags, host, port, nullptr, 1, &addr, &len, nullptr, nullptr, nullptr);
    if (resolved < 0) return resolved;
    const int flags = ::fcntl(ep.sd(), F_GETFL);
    if (flags < 0 || ::fcntl(ep.sd(), F_SETFL, flags | O_NONBLOCK) < 0) return -errno;
    if (wake.IsSignalled()) return kTerminate;
    if (::connect(ep.sd(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) {
        const int err = errno;
        if (err == ECONNREFUSED) return kNetConnectFailed;  // a refusal is not a time-out
        if (err != EINPROGRESS && err != EAGAIN && err != EINTR) return kTimeLimit;
        if (const int rc = AwaitConnected(ep.sd(), timeout_ms, wake); rc != kOk) return rc;
    }
    ep.count = 1;
    ep.port = resolved;
    return kOk;
}

}  // namespace

int ConnectWakeable(SocketBlock& ep, const char* host, int port, int timeout_ms,
                    const WakeEvent& wake) noexcept {
    if (ep.sd() <= 0) return kNotOpen;
    if (host == nullptr || *host == '\0') host = ep.peer;
    const int rc = Connect(ep, host, port, timeout_ms, wake);
    if (rc != kOk) (void)QXNClose(&ep);
    return rc;
}

}  // namespace qx
