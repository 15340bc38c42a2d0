// Two ends of one loopback TCP connection with TCP_NODELAY, made through a
// listener on a free port; both invalid when that failed.
#pragma once

#include "util/base/fd_handle.h"

namespace qx::bench {

struct LoopbackConnection {
    FdHandle client;
    FdHandle server;
    [[nodiscard]] bool ok() const noexcept { return client.valid() && server.valid(); }
};

LoopbackConnection ConnectLoopback();

// recv() until `n` bytes are in; false when the peer closed or failed.
bool ReadFull(int fd, void* data, std::size_t n);
// send() until `n` bytes are out; false when that failed.
bool WriteFull(int fd, const void* data, std::size_t n);

}  // namespace qx::bench
