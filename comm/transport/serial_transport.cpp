#include "comm/transport/serial_transport.h"

#include <unistd.h>

#include <string>

#include "util/base/result.h"
#include "util/serial/qxw_com.h"

namespace qx {

std::unique_ptr<SerialTransport> SerialTransport::Open(std::string_view device,
                                                       const SerialSettings& settings,
                                                       SysResult* error) {
    const std::string name(device);
    const int port = QXWComOpen(name.c_str(), settings.speed, settings.char_size, settings.parity,
                                settings.stop_bits, settings.options);
    if (port < 0) {
        *error = SysResult::Code(port);
        return nullptr;
    }
    auto line = FindComPort(port);
    if (!line) {
        *error = SysResult::Code(kNotOpen);
        return nullptr;
    }
    auto transport = std::make_unique<SerialTransport>(Key{}, port, std::move(line));
    if (!transport->Valid()) {
        *error = SysResult::Code(kNoMemory);
        return nullptr;  // the destructor gives the port back
    }
    *error = SysResult();
    return transport;
}

SerialTransport::SerialTransport(Key, int port, std::shared_ptr<SerialPort> line)
    : FdTransport(line->fd()), port_(port), line_(std::move(line)) {}

SerialTransport::~SerialTransport() {
    CloseFromDestructor();
}

ssize_t SerialTransport::ReadSome(int fd, std::byte* data, std::size_t size) {
    return ::read(fd, data, size);
}

ssize_t SerialTransport::WriteSome(int fd, const std::byte* data, std::size_t size) {
    return ::write(fd, data, size);
}

void SerialTransport::ReleaseLine() noexcept {
    // Give the number back only while it is still ours: a stray QXWComClose
    // elsewhere may have freed it and a new open taken it since.
    if (FindComPort(port_) == line_) (void)QXWComClose(port_);
    line_.reset();
}

}  // namespace qx
