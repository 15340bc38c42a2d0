// Move-only owner of a file descriptor.
#pragma once

#include <unistd.h>

#include <utility>

namespace qx {

class FdHandle {
  public:
    FdHandle() noexcept = default;
    explicit FdHandle(int fd) noexcept : fd_(fd) {}
    FdHandle(FdHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FdHandle& operator=(FdHandle&& other) noexcept {
        // The self-move check keeps a descriptor from being closed while still in use; the source
        // is left at -1.
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    FdHandle(const FdHandle&) = delete;
    FdHandle& operator=(const FdHandle&) = delete;
    ~FdHandle() { reset(); }

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool valid() const noexcept { return fd_ >= 0; }
    explicit operator bool() const noexcept { return valid(); }
    // Hands the descriptor to the caller without closing it.
    [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }

  private:
    int fd_ = -1;
};

}  // namespace qx
