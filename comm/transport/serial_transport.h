// Byte transport on a serial port of the process-wide port table.
#pragma once

#include <memory>
#include <string_view>

#include "comm/transport/fd_transport.h"
#include "util/serial/serial_port.h"

namespace qx {

class SerialTransport final : public FdTransport {
    struct Key {};

  public:
    // Opens `device` with `settings` (QXWComOpen naming and codes). Returns null
    // with *error set to the open's code, or kNoMemory when the wake-up
    // descriptors cannot be made.
    static std::unique_ptr<SerialTransport> Open(std::string_view device,
                                                 const SerialSettings& settings, SysResult* error);

    SerialTransport(Key, int port, std::shared_ptr<SerialPort> line);
    ~SerialTransport() override;

    // The port number (1..64), also after Close().
    [[nodiscard]] int Handle() const noexcept override { return port_; }

  protected:
    ssize_t ReadSome(int fd, std::byte* data, std::size_t size) override;
    ssize_t WriteSome(int fd, const std::byte* data, std::size_t size) override;
    void ReleaseLine() noexcept override;

  private:
    int port_;
    std::shared_ptr<SerialPort> line_;
};

}  // namespace qx
