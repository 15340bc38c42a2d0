// SECS-I block layout: length byte, 10-byte header in wire order (block word in
// bytes 5-6 of the block), 0..244 data bytes, 16-bit big-endian checksum over
// header and data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "comm/mssg/secs_header.h"

namespace qx {

// Line-control characters.
inline constexpr std::uint8_t kEnq = 0x05;
inline constexpr std::uint8_t kEot = 0x04;
inline constexpr std::uint8_t kAck = 0x06;
inline constexpr std::uint8_t kNak = 0x15;

inline constexpr int kBlockHeaderSize = 10;
inline constexpr int kBlockDataSize = 244;
inline constexpr int kBlockLengthMin = 10;   // header only
inline constexpr int kBlockLengthMax = 254;  // header and 244 data bytes
inline constexpr int kBlockWireMax = 1 + kBlockLengthMax + 2;
inline constexpr std::uint16_t kEBit = 0x8000;

using BlockBuffer = std::array<std::uint8_t, kBlockWireMax>;

// Arithmetic sum of the bytes modulo 65536.
[[nodiscard]] std::uint16_t BlockChecksum(std::span<const std::uint8_t> bytes) noexcept;

// Blocks of a body of `length` bytes: 1 for an empty body.
[[nodiscard]] int BlockCount(int length) noexcept;

// Block word of block `index` (0-based) of `count`: a lone block is number 0 (1
// with `singleNumberOne`), longer messages count 1, 2, ...; the last has the E-bit.
[[nodiscard]] std::uint16_t BlockWordOf(int index, int count, bool singleNumberOne) noexcept;

// Writes one block for `head` with `blockWord` and `data` (at most 244 bytes) into
// `out`; returns the number of bytes of the block on the wire.
std::size_t EncodeBlock(const SecsHeader& head, std::uint16_t blockWord,
                        std::span<const std::uint8_t> data, BlockBuffer& out) noexcept;

// True when the checksum at the end of a complete block (`wire` holds the length
// byte and length + 2 bytes) matches its header and data.
[[nodiscard]] bool BlockChecksumMatches(std::span<const std::uint8_t> wire) noexcept;

}  // namespace qx
