/*
 * Wraps an already connected socket in an FdTransport that reads with recv() and writes with
 * send() without raising SIGPIPE, so a vanished peer shows as an error the base maps to
 * kPeerClosed.
 */
#include "comm/transport/tcp_transport.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>

#include "util/base/result.h"

namespace qx {

std::unique_ptr<TcpTransport> TcpTransport::Adopt(int fd, SysResult* error) {
    if (fd < 0) {
        *error = SysResult::Code(kInvalid);
        return nullptr;
    }
    // The guard closes the socket on every early return; release() hands it to the transport once
    // the flags are set.
    FdHandle guard(fd);
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        *error = SysResult::LastError();
        return nullptr;
    }
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto transport = std::make_unique<TcpTransport>(Key{}, guard.release());
    if (!transport->Valid()) {
        *error = SysResult::Code(kNoMemory);
        // Returning null destroys the transport, whose destructor shuts down and closes the
        // socket.
        return nullptr;
    }
    *error = SysResult();
    return transport;
}

TcpTransport::TcpTransport(Key, int fd) : FdTransport(fd), socket_(fd), owned_(fd) {}

TcpTransport::~TcpTransport() {
    CloseFromDestructor();
}

ssize_t TcpTransport::ReadSome(int fd, std::byte* data, std::size_t size) {
    return ::recv(fd, data, size, 0);
}

ssize_t TcpTransport::WriteSome(int fd, const std::byte* data, std::size_t size) {
    return ::send(fd, data, size, MSG_NOSIGNAL);
}

void TcpTransport::ReleaseLine() noexcept {
    (void)::shutdown(owned_.get(), SHUT_RDWR);
    owned_.reset();
}

}  // namespace qx
