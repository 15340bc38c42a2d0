// One open serial device in raw mode; restores the device's previous line
// settings when destroyed.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <span>
#include <string>

#include "util/base/fd_handle.h"
#include "util/serial/serial_settings.h"

struct termios2;

namespace qx {

class SerialPort {
    struct Key {};  // only Open() constructs

  public:
    // Opens `path` (an existing terminal device) read/write, non-blocking, without
    // becoming its controlling terminal, exclusively, and applies `settings`.
    // Returns null with *error = kOpenFailed when the device cannot be opened or is
    // not a terminal. Settings the driver refuses are silently left as it has them.
    static std::unique_ptr<SerialPort> Open(const std::string& path, const SerialSettings& settings,
                                            int* error);
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    [[nodiscard]] int fd() const noexcept { return fd_.get(); }

    // Reads up to buffer.size() bytes, one byte per system read, each waiting at
    // most `char_limit` (negative: no limit). Stops at a wait that brings nothing,
    // when the buffer is full, or right after a byte equal to `terminator` (when
    // terminator > 0). Returns the byte count or a negated errno.
    [[nodiscard]] int Read(std::span<std::byte> buffer, std::chrono::milliseconds char_limit,
                           int terminator);

    // Writes every byte, waiting for room in the driver as needed. Returns the count
    // or a negated errno.
    [[nodiscard]] int Write(std::span<const std::byte> data);

    SerialPort(Key, FdHandle fd, std::unique_ptr<::termios2> saved) noexcept;

  private:
    FdHandle fd_;
    std::unique_ptr<::termios2> saved_;
};

}  // namespace qx
