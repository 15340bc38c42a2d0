// Wire pieces of the raw relay floors: HSMS frames and SECS-I blocks over
// TCP on plain blocking sockets, without the protocols' timers and retries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qx::bench::wire {

inline constexpr std::uint8_t kEnq = 0x05;
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::size_t kHeader = 10;
inline constexpr std::size_t kBlockData = 244;

using Header = std::array<std::uint8_t, kHeader>;
// Length byte, header, up to 244 data bytes and the two checksum bytes.
using Block = std::array<std::uint8_t, 1 + kHeader + kBlockData + 2>;

// A message as a relay holds it between the two wires.
struct Message {
    Header header{};
    std::vector<std::uint8_t> body;
};

bool ReadHsms(int fd, Message& m);
// One gather write of the length, header and body.
bool WriteHsms(int fd, const Header& header, std::span<const std::uint8_t> body);

// 0 when the peer closed or failed.
std::uint8_t ReadByte(int fd);
bool WriteByte(int fd, std::uint8_t b);

// Blocks a message of `body` takes (one for an empty body).
std::size_t BlockCount(std::size_t body);
// Block `index` of the message with HSMS header `hsms`: the device and system
// bytes stay, the block word (end bit and number) replaces the types.
// Returns the bytes to send (length byte to checksum).
std::size_t EncodeBlock(const Header& hsms, std::span<const std::uint8_t> body, std::size_t index,
                        Block& out);
// Reads the rest of a block after its ENQ was answered with EOT, checks the
// checksum and sends ACK; the block's data are appended to m.body and its
// header kept in m.header (types zeroed on the last block). `last` tells
// whether it ended a message.
bool ReceiveBlock(int fd, Message& m, bool& last);

}  // namespace qx::bench::wire
