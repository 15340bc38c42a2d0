// The byte stream under the SECS-I block protocol: a serial line or a TCP
// connection. Framing lives above; callers never learn which backend they have.
#pragma once

#include <chrono>
#include <cstddef>
#include <span>

#include "util/base/sys_result.h"

namespace qx {

class ByteTransport {
  public:
    virtual ~ByteTransport() = default;

    // Writes every byte. Returns the count, kNotOpen once Close() has been called,
    // kPeerClosed when the peer is gone, or a system error. Interrupt() does not
    // cut a write short, so a block is never half sent because of it.
    [[nodiscard]] virtual SysResult Write(std::span<const std::byte> data) = 0;

    // Reads up to buffer.size() bytes, waiting at most `gap` for each byte (negative:
    // no limit); returns early when a wait brings nothing. Returns the count (0:
    // nothing arrived within `gap`), kClosing when Interrupt() ended the wait before
    // any byte came, kNotOpen once Close() has been called, kPeerClosed when the peer
    // is gone and nothing was read, or a system error.
    [[nodiscard]] virtual SysResult Read(std::span<std::byte> buffer,
                                         std::chrono::milliseconds gap) = 0;

    // Waits at most `gap` (negative: no limit) until a byte can be read, without
    // reading it. Returns 1 when the line has something to collect (a byte, or the
    // peer's end for the next Read to report), 0 when `gap` passed, kClosing when
    // Interrupt() ended the wait, kNotOpen once Close() has been called, or a system
    // error.
    [[nodiscard]] virtual SysResult WaitReadable(std::chrono::milliseconds gap) = 0;

    // Wakes the current or the next Read at once. Wake-ups do not queue: any number
    // of calls before a Read sees them end exactly one Read. Safe from any thread.
    virtual void Interrupt() noexcept = 0;

    // Ends every pending Read and Write and releases the line; later calls return
    // kNotOpen. Safe from any thread, more than once.
    virtual void Close() noexcept = 0;

    [[nodiscard]] virtual bool IsOpen() const noexcept = 0;

    // What trace lines show for the line: the serial port number or the socket.
    [[nodiscard]] virtual int Handle() const noexcept = 0;
};

}  // namespace qx
