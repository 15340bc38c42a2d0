/*
 * Connects the two ends of a loopback TCP connection and moves exact byte counts over a socket.
 * ConnectLoopback moves its handles into the result only after every step has succeeded, so any
 * failure returns both invalid. ReadFull and WriteFull loop over short transfers and stop at the
 * first error or end of stream.
 */
#include "bench/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstdint>

namespace qx::bench {

LoopbackConnection ConnectLoopback() {
    LoopbackConnection c;
    FdHandle listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // addr has port 0, so bind takes a free port and getsockname reads it back for connect.
    socklen_t len = sizeof addr;
    if (!listener.valid() ||
        ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return c;
    }
    FdHandle client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return c;
    FdHandle server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!server.valid()) return c;
    const int one = 1;
    for (int fd : {client.get(), server.get()})
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    c.client = std::move(client);
    c.server = std::move(server);
    return c;
}

bool ReadFull(int fd, void* data, std::size_t n) {
    auto* p = static_cast<std::uint8_t*>(data);
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

bool WriteFull(int fd, const void* data, std::size_t n) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (n > 0) {
        // MSG_NOSIGNAL makes a closed peer fail the send instead of raising SIGPIPE.
        const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace qx::bench
