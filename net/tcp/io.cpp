/*
 * Receive and send wrappers on a SocketBlock's descriptor that return byte counts or negative
 * codes through NetReturn. RecvOn performs one optional wait, which may be time-limited, wakeable
 * or both, followed by a single receive. QXNRecvAllEx repeats that until the buffer is full, and
 * the shutdown and close calls end the connection.
 */
#include <sys/socket.h>

#include "net/tcp/socket.h"
#include "net/tcp/socket_fd.h"
#include "net/tcp/socket_util.h"
#include "net/tcp/wake_event.h"
#include "util/base/result.h"

using namespace qx;

SysResult qx::RecvOn(int sd, void* buffer, int size, int timeout_ms,
                     const WakeEvent* wake) noexcept {
    if (sd <= 0) return SysResult::Code(kNotOpen);
    if (size <= 0 || buffer == nullptr) return SysResult::Code(kInvalid);
    // Without a time-out or a wake event, recv blocks directly; with a wake event and no time-out,
    // the wait has no limit (-1).
    if (timeout_ms > 0 || wake != nullptr) {
        const SysResult rc = WaitReadable(sd, wake, timeout_ms > 0 ? timeout_ms : -1);
        if (rc.failed()) return rc;
    }
    for (;;) {
        const ssize_t n = recv(sd, buffer, static_cast<std::size_t>(size), 0);
        if (n > 0) return SysResult::Count(static_cast<int>(n));
        // Zero bytes means the peer closed in order, which is reported as kPeerClosed rather than
        // a count of 0.
        if (n == 0) return SysResult::Code(kPeerClosed);
        if (errno != EINTR) return SysError();
    }
}

int QXNRecvEx(SocketBlock* ep, void* buffer, int size, int timeout_ms,
              const WakeEvent* wake) noexcept {
    if (ep == nullptr) return kInvalid;
    if (ep->sd() <= 0 || ep->count <= 0) return kNotOpen;
    return NetReturn(RecvOn(ep->sd(), buffer, size, timeout_ms, wake));
}

int QXNRecv(SocketBlock* ep, void* buffer, int size, int timeout_ms) noexcept {
    return QXNRecvEx(ep, buffer, size, timeout_ms, nullptr);
}

int QXNRecvAllEx(SocketBlock* ep, void* buffer, int length, int timeout_ms,
                 const WakeEvent* wake) noexcept {
    if (length <= 0 || buffer == nullptr) return kInvalid;
    auto* p = static_cast<char*>(buffer);
    int done = 0;
    while (done < length) {
        // Each piece gets the full time-out again, so the total wait can exceed timeout_ms; for
        // example, four short pieces may wait four times as long.
        const int n = QXNRecvEx(ep, p + done, length - done, timeout_ms, wake);
        // On error only the code is returned, and the count of bytes already read is not.
        if (n < 0) return n;
        done += n;
    }
    return done;
}

int QXNRecvAll(SocketBlock* ep, void* buffer, int length, int timeout_ms) noexcept {
    return QXNRecvAllEx(ep, buffer, length, timeout_ms, nullptr);
}

int QXNSend(SocketBlock* ep, const void* data, int length) noexcept {
    if (ep == nullptr) return kInvalid;
    if (ep->sd() <= 0) return kNotOpen;
    if (length < 0 || (data == nullptr && length > 0)) return kInvalid;
    for (;;) {
        // A single send that may be partial. MSG_NOSIGNAL makes a closed peer give an error
        // instead of raising SIGPIPE.
        const ssize_t n = send(ep->sd(), data, static_cast<std::size_t>(length), MSG_NOSIGNAL);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return NetReturn(SysError());
    }
}

int QXNShutdown(SocketBlock* ep, int how) noexcept {
    if (ep == nullptr || ep->sd() <= 0) return kNotOpen;
    // A how of 1 shuts the read side, 2 the write side, and any other value both; the result of
    // shutdown is ignored.
    const int sys_how = how == 1 ? SHUT_RD : how == 2 ? SHUT_WR : SHUT_RDWR;
    shutdown(ep->sd(), sys_how);
    return kOk;
}

int QXNClose(SocketBlock* ep) noexcept {
    if (ep == nullptr || ep->sd() <= 0) return kNotOpen;
    // The connection is shut down before the descriptor is released.
    shutdown(ep->sd(), SHUT_RDWR);
    ep->fd.reset();
    ep->count = 0;
    return kOk;
}
