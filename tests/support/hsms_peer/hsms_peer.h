// Test support: a scripted HSMS peer on loopback. It connects or accepts,
// sends control and data frames (also malformed ones) and expects frames
// with deadlines, so tests drive the engine from the far end of the wire.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "comm/mssg/secs_header.h"

namespace qx::test {

struct PeerFrame {
    SecsHeader head;
    std::vector<std::uint8_t> body;
};

// Header of a control message: session id, byte 2, byte 3, SType, PType 0.
SecsHeader ControlHead(int stype, std::uint16_t session, std::uint32_t system_bytes, int byte2 = 0,
                       int byte3 = 0);
// Header of a data message.
SecsHeader DataHead(int device, int stream, int function, bool wbit, std::uint32_t system_bytes);
// Wire bytes of one frame: length, header in wire order, body.
std::vector<std::uint8_t> WireFrame(const SecsHeader& head,
                                    std::span<const std::uint8_t> body = {});

class HsmsPeer {
  public:
    HsmsPeer() = default;
    ~HsmsPeer();
    HsmsPeer(const HsmsPeer&) = delete;
    HsmsPeer& operator=(const HsmsPeer&) = delete;

    // Connects to 127.0.0.1:port, retrying until timeout_ms.
    bool Connect(int port, int timeout_ms = 5000);
    // Listens on a free loopback port (or on `port`) and returns it (0 on failure).
    int Listen(int port = 0);
    // Accepts one connection on the listening port.
    bool Accept(int timeout_ms = 5000);

    bool Send(const SecsHeader& head, std::span<const std::uint8_t> body = {});
    bool SendRaw(std::span<const std::uint8_t> bytes);
    // The next frame, or nothing when none is complete within timeout_ms or
    // the connection ended.
    std::optional<PeerFrame> Expect(int timeout_ms = 5000);
    // True when the engine closed the connection within timeout_ms (frames
    // that arrive first are dropped).
    bool WaitClosed(int timeout_ms = 5000);
    // True when no byte arrives within ms (a short negative check).
    bool Silent(int ms);
    void Close();
    bool Connected() const { return fd_ >= 0; }

  private:
    bool ReadExact(std::uint8_t* p, std::size_t n, int timeout_ms);

    int fd_ = -1;
    int listen_fd_ = -1;
};

}  // namespace qx::test
