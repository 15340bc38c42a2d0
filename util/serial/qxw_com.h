// Serial ports addressed by number (1..64) from a process-wide table.
#pragma once

#include <memory>

#include "util/serial/serial_port.h"

// Opens `device` (a path, "COMn", or a name under /dev) with the line settings and
// the options word (com_option bits). Returns the port number 1..64, -28 when the
// table is full, -12 out of memory, -5 when the device cannot be opened.
int QXWComOpen(const char* device, int speed, int char_size, int parity, int stop_bits,
               int options) noexcept;

// Reads up to `length` bytes, each waited for at most `time_limit` (positive:
// seconds, negative: milliseconds, 0: no limit); stops at a wait that brings
// nothing or after a byte equal to `terminator` (> 0). Returns the count, -1 when a
// system read fails, -9 for a bad port number, -22 for a bad buffer or length.
int QXWComRead(int port, void* buffer, int length, int time_limit, int terminator) noexcept;

// Writes `length` bytes. Returns the count, -1 on failure, -9 for a bad port
// number, -22 for a bad buffer or length.
int QXWComWrite(int port, const void* data, int length) noexcept;

// Restores the device's previous settings, closes it and frees the entry; -9 for a
// bad port number.
int QXWComClose(int port) noexcept;

namespace qx {

inline constexpr int kComPortCount = 64;

// The open port behind a number, shared so that a close elsewhere cannot pull the
// descriptor from under a caller still using it. Null for a bad number.
std::shared_ptr<SerialPort> FindComPort(int port) noexcept;

// Converts a read time limit as QXWComRead takes it into a per-character wait
// (negative: no limit).
std::chrono::milliseconds ComTimeLimit(int time_limit) noexcept;

}  // namespace qx
