/*
 * Builds and parses SECS-I blocks in memory. BlockHeader packs the R-bit and W-bit into the device
 * word and stream byte, and converts to and from the 10 wire bytes. EncodeBlock adds the length
 * byte and the checksum, and DecodeBlock reverses it, reporting a checksum mismatch instead of
 * rejecting the block. EncodeMessage splits a body into numbered blocks.
 */
#include "tests/support/secs1_peer/secs1_block.h"

#include <algorithm>

namespace qx::test {

namespace {
// Big-endian: the high byte goes first.
void PutWord(std::byte* at, std::uint16_t v) {
    at[0] = std::byte(v >> 8);
    at[1] = std::byte(v & 0xFF);
}
std::uint16_t GetWord(const std::byte* at) {
    return static_cast<std::uint16_t>((std::to_integer<unsigned>(at[0]) << 8) |
                                      std::to_integer<unsigned>(at[1]));
}
}  // namespace

BlockHeader BlockHeader::Make(int device_id, bool r_bit, int stream, bool w_bit, int function,
                              std::uint32_t system_bytes) {
    BlockHeader h;
    // The device id is masked to 15 bits so it cannot set the R-bit by itself; device 1 with the
    // R-bit gives 0x8001.
    h.device_word = static_cast<std::uint16_t>((device_id & 0x7FFF) | (r_bit ? 0x8000 : 0));
    // The stream is masked to 7 bits; stream 1 with the W-bit gives 0x81.
    h.stream_byte = static_cast<std::uint8_t>((stream & 0x7F) | (w_bit ? 0x80 : 0));
    h.function = static_cast<std::uint8_t>(function);
    h.system_bytes = system_bytes;
    return h;
}

std::array<std::byte, kBlockHeaderSize> BlockHeader::Wire() const noexcept {
    std::array<std::byte, kBlockHeaderSize> w{};
    PutWord(&w[0], device_word);
    w[2] = std::byte(stream_byte);
    w[3] = std::byte(function);
    PutWord(&w[4], block_word);
    // System bytes go out as two big-endian words, high word first: 0x00010002 becomes 00 01 00
    // 02.
    PutWord(&w[6], static_cast<std::uint16_t>(system_bytes >> 16));
    PutWord(&w[8], static_cast<std::uint16_t>(system_bytes & 0xFFFF));
    return w;
}

BlockHeader BlockHeader::FromWire(std::span<const std::byte, kBlockHeaderSize> w) noexcept {
    BlockHeader h;
    h.device_word = GetWord(&w[0]);
    h.stream_byte = std::to_integer<std::uint8_t>(w[2]);
    h.function = std::to_integer<std::uint8_t>(w[3]);
    h.block_word = GetWord(&w[4]);
    h.system_bytes = (std::uint32_t{GetWord(&w[6])} << 16) | GetWord(&w[8]);
    return h;
}

std::uint16_t BlockChecksum(std::span<const std::byte> bytes) noexcept {
    unsigned sum = 0;
    for (auto b : bytes) sum += std::to_integer<unsigned>(b);
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

std::vector<std::byte> EncodeBlock(const BlockHeader& header, std::span<const std::byte> data,
                                   bool corrupt_checksum) {
    // Cutting data at 244 keeps the length byte at 254 or less.
    data = data.first(std::min(data.size(), kBlockDataMax));
    std::vector<std::byte> out;
    out.reserve(1 + kBlockHeaderSize + data.size() + 2);
    out.push_back(std::byte(kBlockHeaderSize + data.size()));
    const auto wire = header.Wire();
    out.insert(out.end(), wire.begin(), wire.end());
    out.insert(out.end(), data.begin(), data.end());
    // The checksum covers the header and data, not the length byte.
    std::uint16_t sum = BlockChecksum(std::span(out).subspan(1));
    // Adding one still gives a different value when the sum is 0xFFFF, because it wraps to 0.
    if (corrupt_checksum) ++sum;
    out.push_back(std::byte(sum >> 8));
    out.push_back(std::byte(sum & 0xFF));
    return out;
}

std::optional<DecodedBlock> DecodeBlock(std::span<const std::byte> wire) {
    if (wire.empty()) return std::nullopt;
    const std::size_t length = std::to_integer<std::size_t>(wire[0]);
    // The length must cover at least the header and at most 10+244 bytes. The wire must hold
    // exactly the length byte, `length` bytes and 2 checksum bytes, so extra trailing bytes are
    // rejected too.
    if (length < kBlockHeaderSize || length > 254 || wire.size() != length + 3) return std::nullopt;
    DecodedBlock b;
    b.header = BlockHeader::FromWire(wire.subspan<1, kBlockHeaderSize>());
    const auto data = wire.subspan(1 + kBlockHeaderSize, length - kBlockHeaderSize);
    b.data.assign(data.begin(), data.end());
    b.checksum = static_cast<std::uint16_t>((std::to_integer<unsigned>(wire[length + 1]) << 8) |
                                            std::to_integer<unsigned>(wire[length + 2]));
    // A block with a wrong checksum is still returned, so the caller can inspect it and answer
    // with NAK.
    b.checksum_ok = b.checksum == BlockChecksum(wire.subspan(1, length));
    return b;
}

std::vector<std::vector<std::byte>> EncodeMessage(BlockHeader header,
                                                  std::span<const std::byte> body,
                                                  bool single_number_one) {
    std::vector<std::vector<std::byte>> blocks;
    // A body of up to 244 bytes, including an empty one, becomes a single E-bit block numbered 0,
    // or 1 when asked.
    if (body.size() <= kBlockDataMax) {
        header.block_word = static_cast<std::uint16_t>(kEBit | (single_number_one ? 1 : 0));
        blocks.push_back(EncodeBlock(header, body));
        return blocks;
    }
    std::uint16_t number = 1;
    // For example, a 600-byte body gives pieces at offsets 0, 244 and 488 of 244, 244 and 112
    // bytes, numbered 1, 2 and 3, with the E-bit on 3.
    for (std::size_t at = 0; at < body.size(); at += kBlockDataMax, ++number) {
        const auto piece = body.subspan(at, std::min(kBlockDataMax, body.size() - at));
        const bool last = at + piece.size() == body.size();
        header.block_word = static_cast<std::uint16_t>(number | (last ? kEBit : 0));
        blocks.push_back(EncodeBlock(header, piece));
    }
    return blocks;
}

}  // namespace qx::test
