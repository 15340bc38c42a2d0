// SECS-I block layout for test peers: length byte, 10-byte header (big-endian
// words, block word in bytes 4-5), 0..244 data bytes, 16-bit big-endian checksum.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qx::test {

inline constexpr std::byte kEnq{0x05};
inline constexpr std::byte kEot{0x04};
inline constexpr std::byte kAck{0x06};
inline constexpr std::byte kNak{0x15};

inline constexpr std::size_t kBlockHeaderSize = 10;
inline constexpr std::size_t kBlockDataMax = 244;
inline constexpr std::uint16_t kEBit = 0x8000;

struct BlockHeader {
    std::uint16_t device_word = 0;  // R-bit 0x8000 + device id
    std::uint8_t stream_byte = 0;   // W-bit 0x80 + stream
    std::uint8_t function = 0;
    std::uint16_t block_word = 0;  // E-bit 0x8000 + block number
    std::uint32_t system_bytes = 0;

    static BlockHeader Make(int device_id, bool r_bit, int stream, bool w_bit, int function,
                            std::uint32_t system_bytes);

    [[nodiscard]] int block_number() const noexcept { return block_word & 0x7FFF; }
    [[nodiscard]] bool e_bit() const noexcept { return (block_word & kEBit) != 0; }
    [[nodiscard]] std::array<std::byte, kBlockHeaderSize> Wire() const noexcept;
    static BlockHeader FromWire(std::span<const std::byte, kBlockHeaderSize> wire) noexcept;

    friend bool operator==(const BlockHeader&, const BlockHeader&) = default;
};

// Sum of the bytes modulo 65536.
std::uint16_t BlockChecksum(std::span<const std::byte> header_and_data) noexcept;

// One block on the wire; `data` longer than 244 bytes is cut. With
// `corrupt_checksum` the checksum is off by one.
std::vector<std::byte> EncodeBlock(const BlockHeader& header, std::span<const std::byte> data,
                                   bool corrupt_checksum = false);

struct DecodedBlock {
    BlockHeader header;
    std::vector<std::byte> data;
    std::uint16_t checksum = 0;  // as received
    bool checksum_ok = false;
};

// Decodes one complete block (length byte first); nothing when the length byte is
// outside 10..254 or the bytes do not match it.
std::optional<DecodedBlock> DecodeBlock(std::span<const std::byte> wire);

// The blocks of a message: one block numbered 0 (or 1 with `single_number_one`)
// when the body fits, else blocks 1, 2, ...; the last carries the E-bit.
std::vector<std::vector<std::byte>> EncodeMessage(BlockHeader header,
                                                  std::span<const std::byte> body,
                                                  bool single_number_one = false);

}  // namespace qx::test
