/*
 * Keeps one process-wide option word that can be updated under a mask, and sets keep-alive and
 * no-delay on individual sockets, each returning a shared code.
 */
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>

#include "net/tcp/socket.h"
#include "net/tcp/socket_fd.h"
#include "net/tcp/socket_util.h"
#include "util/base/result.h"

using namespace qx;

namespace {

// The process-wide option word; written at engine start, read by accept.
std::atomic<int> g_options{0};

}  // namespace

int QXNSetOption(int mask, int value) noexcept {
    int old = g_options.load();
    // A compare-and-swap loop that replaces only the masked bits; on failure, old is reloaded and
    // the new value is recomputed. For example, old 0101, mask 0011 and value 0010 give 0110.
    while (!g_options.compare_exchange_weak(old, (old & ~mask) | (value & mask))) {
    }
    return (old & ~mask) | (value & mask);
}

int QXNGetOption() noexcept {
    return g_options.load();
}

SysResult qx::SetKeepAliveOn(int sd, int on) noexcept {
    if (sd <= 0) return SysResult::Code(kNotOpen);
    // Only the lowest bit counts, so on = 2 turns keep-alive off.
    const int v = on & 1;
    if (setsockopt(sd, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v) != 0) return SysError();
    return {};
}

int QXNSetKeepAlive(SocketBlock* ep, int on) noexcept {
    // The descriptor check happens in SetKeepAliveOn.
    if (ep == nullptr) return kNotOpen;
    return NetReturn(SetKeepAliveOn(ep->sd(), on));
}

int QXNSetNoDelay(SocketBlock* ep, int on) noexcept {
    if (ep == nullptr || ep->sd() <= 0) return kNotOpen;
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getsockname(ep->sd(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return NetReturn(SysError());
    }
    // A socket that is not IP succeeds without any change.
    if (addr.ss_family != AF_INET && addr.ss_family != AF_INET6) return kOk;
    const int v = on & 1;
    if (setsockopt(ep->sd(), IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) != 0) {
        return NetReturn(SysError());
    }
    return kOk;
}
