// Byte transport on a connected stream socket (TCP, or a local socket in tests).
#pragma once

#include <memory>

#include "comm/transport/fd_transport.h"

namespace qx {

class TcpTransport final : public FdTransport {
    struct Key {};

  public:
    // Takes ownership of the connected socket `fd`, makes it non-blocking and sets
    // TCP_NODELAY (ignored for non-TCP sockets). Returns null with *error set
    // (kInvalid for a negative fd, kNoMemory, or the system error); the socket is
    // then closed.
    static std::unique_ptr<TcpTransport> Adopt(int fd, SysResult* error);

    TcpTransport(Key, int fd);
    ~TcpTransport() override;

    // The socket, as trace lines show it; stays readable after Close().
    [[nodiscard]] int Handle() const noexcept override { return socket_; }

  protected:
    ssize_t ReadSome(int fd, std::byte* data, std::size_t size) override;
    ssize_t WriteSome(int fd, const std::byte* data, std::size_t size) override;
    void ReleaseLine() noexcept override;
    [[nodiscard]] bool WatchBeforeWait() const noexcept override { return true; }

  private:
    int socket_;
    FdHandle owned_;
};

}  // namespace qx
