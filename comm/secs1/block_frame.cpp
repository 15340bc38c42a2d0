/*
 * Lays out and checks SECS-I blocks: how many blocks a body needs, the block word of each, the
 * bytes of one block in a fixed buffer, and the check of a received block's trailing checksum.
 * Encoding and checking sum the same span, which runs from just after the length byte up to the
 * checksum.
 */
#include "comm/secs1/block_frame.h"

#include <algorithm>
#include <cstring>

namespace qx {

std::uint16_t BlockChecksum(std::span<const std::uint8_t> bytes) noexcept {
    unsigned sum = 0;
    for (const std::uint8_t b : bytes) sum += b;
    return static_cast<std::uint16_t>(sum & 0xFFFF);
}

int BlockCount(int length) noexcept {
    // Example: 244 bytes give 1 block and 245 give 2. A zero or negative length still gives one
    // empty block.
    return length <= 0 ? 1 : (length - 1) / kBlockDataSize + 1;
}

std::uint16_t BlockWordOf(int index, int count, bool singleNumberOne) noexcept {
    if (count <= 1) return static_cast<std::uint16_t>(kEBit | (singleNumberOne ? 1 : 0));
    const auto number = static_cast<std::uint16_t>((index + 1) & 0x7FFF);
    // Example with count 3: index 0 gives 1, index 1 gives 2 and index 2 gives 0x8003. Numbers
    // wrap at 15 bits so they never touch the E-bit.
    return index + 1 >= count ? static_cast<std::uint16_t>(kEBit | number) : number;
}

std::size_t EncodeBlock(const SecsHeader& head, std::uint16_t blockWord,
                        std::span<const std::uint8_t> data, BlockBuffer& out) noexcept {
    const std::size_t n = std::min<std::size_t>(data.size(), kBlockDataSize);
    SecsHeader h = head;
    h.SetBlockWord(blockWord);
    out[0] = static_cast<std::uint8_t>(n + kBlockHeaderSize);
    HeaderToWireSecs1(h,
                      std::span<std::uint8_t, kBlockHeaderSize>(out.data() + 1, kBlockHeaderSize));
    if (n > 0) std::memcpy(out.data() + 1 + kBlockHeaderSize, data.data(), n);
    // Example: with 10 data bytes, end is 21, bytes 1 to 20 are summed, the checksum goes at 21
    // and 22, and 23 is returned.
    const std::size_t end = 1 + kBlockHeaderSize + n;
    const std::uint16_t sum = BlockChecksum(std::span(out.data() + 1, end - 1));
    out[end] = static_cast<std::uint8_t>(sum >> 8);
    out[end + 1] = static_cast<std::uint8_t>(sum & 0xFF);
    return end + 2;
}

bool BlockChecksumMatches(std::span<const std::uint8_t> wire) noexcept {
    if (wire.empty()) return false;
    const std::size_t length = wire[0];
    // Length byte, length bytes of header and data, and two checksum bytes.
    if (wire.size() < length + 3) return false;
    const std::uint16_t sum = BlockChecksum(wire.subspan(1, length));
    const auto got = static_cast<std::uint16_t>((wire[length + 1] << 8) | wire[length + 2]);
    return sum == got;
}

}  // namespace qx
