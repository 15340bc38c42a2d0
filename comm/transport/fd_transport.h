// Shared machinery of the descriptor-based transports: poll() on the line with two
// eventfds, one for Interrupt() and one for Close().
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <shared_mutex>

#include "comm/transport/byte_transport.h"
#include "util/base/fd_handle.h"

namespace qx {

class FdTransport : public ByteTransport {
  public:
    ~FdTransport() override;
    FdTransport(const FdTransport&) = delete;
    FdTransport& operator=(const FdTransport&) = delete;

    [[nodiscard]] SysResult Write(std::span<const std::byte> data) override;
    [[nodiscard]] SysResult Read(std::span<std::byte> buffer,
                                 std::chrono::milliseconds gap) override;
    [[nodiscard]] SysResult WaitReadable(std::chrono::milliseconds gap) override;
    void Interrupt() noexcept override;
    void Close() noexcept override;
    [[nodiscard]] bool IsOpen() const noexcept override;

    // False when the eventfds could not be made; factories hand out no such transport.
    [[nodiscard]] bool Valid() const noexcept { return wake_.valid() && closer_.valid(); }

  protected:
    // `fd` must be non-blocking and stay open until ReleaseLine().
    explicit FdTransport(int fd);

    // One non-blocking system read or write on the line (errno set on -1).
    virtual ssize_t ReadSome(int fd, std::byte* data, std::size_t size) = 0;
    virtual ssize_t WriteSome(int fd, const std::byte* data, std::size_t size) = 0;
    // Frees the line; called once, with no Read or Write in progress.
    virtual void ReleaseLine() noexcept = 0;
    // True when a read that finds the line empty right after traffic should watch
    // it briefly before sleeping (a socket whose answer is microseconds away).
    [[nodiscard]] virtual bool WatchBeforeWait() const noexcept { return false; }

    // Subclasses call this from their destructor so ReleaseLine() runs while they exist.
    void CloseFromDestructor() noexcept { Close(); }

  private:
    int fd_;
    FdHandle wake_;
    FdHandle closer_;
    std::atomic<bool> closed_{false};
    std::atomic<bool> wake_pending_{false};  // set by Interrupt(), cleared when a read takes it
    std::shared_mutex io_mutex_;             // shared by Read/Write, exclusive while releasing
    // Monotonic time of the last byte moved; a read watches the line only soon after.
    std::atomic<std::int64_t> last_traffic_ns_{0};

    // Reads what arrives within the watch period; -1 (errno EAGAIN) when nothing did.
    ssize_t WatchForBytes(std::byte* data, std::size_t size);
    void NoteTraffic() noexcept;
};

}  // namespace qx
