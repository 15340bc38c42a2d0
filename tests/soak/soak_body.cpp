/*
 * Builds and checks soak message bodies: MakeBody lays out one binary item whose payload starts
 * with the key and continues with a pattern of key and position, so BodyIntact can regenerate the
 * expected bytes from size and key alone. ReplyBody derives a reply's size and key from the
 * primary's system bytes, and ChecksumBlind sorts a mismatch by whether a block checksum could
 * notice it.
 */
#include "tests/soak/soak_body.h"

#include <algorithm>
#include <bit>

namespace qx::soak {
namespace {

std::uint8_t Pattern(std::uint32_t key, std::size_t i) {
    const std::uint32_t v = key * 2654435761u + static_cast<std::uint32_t>(i) * 40503u;
    return static_cast<std::uint8_t>((v >> 13) ^ (v >> 24) ^ i);
}

// Length bytes of the item head for a payload of n bytes in a body of `size`.
std::size_t HeadBytes(std::size_t size) {
    // Example: size 300 leaves 298 after a one-byte head, too many for one length byte; 297 fits
    // two, so 2.
    if (size - 2 <= 0xFF) return 1;
    if (size - 3 <= 0xFFFF) return 2;
    return 3;
}

}  // namespace

std::vector<std::uint8_t> MakeBody(std::uint32_t key, std::size_t size) {
    std::vector<std::uint8_t> body;
    if (size < 2) return body;
    const std::size_t nlen = HeadBytes(size);
    const std::size_t payload = size - 1 - nlen;
    body.reserve(size);
    body.push_back(static_cast<std::uint8_t>(0x20 | nlen));  // binary item
    for (std::size_t b = nlen; b-- > 0;)
        body.push_back(static_cast<std::uint8_t>(payload >> (8 * b)));
    // Payloads under 4 bytes use key 0, so they are the same for every key.
    const std::uint32_t k = payload >= 4 ? key : 0;
    std::size_t i = 0;
    if (payload >= 4) {
        for (int b = 3; b >= 0; --b) body.push_back(static_cast<std::uint8_t>(key >> (8 * b)));
        i = 4;
    }
    for (; i < payload; ++i) body.push_back(Pattern(k, i));
    return body;
}

bool BodyIntact(std::span<const std::uint8_t> body, std::uint32_t key) {
    // No one-byte body can be made; an empty body matches MakeBody's empty result.
    if (body.size() == 1) return false;
    const auto expected = MakeBody(key, body.size());
    return std::equal(expected.begin(), expected.end(), body.begin(), body.end());
}

bool ChecksumBlind(std::span<const std::uint8_t> got, std::span<const std::uint8_t> expected) {
    constexpr std::size_t kBlockData = 244;
    if (got.size() != expected.size()) return false;
    for (std::size_t at = 0; at < got.size(); at += kBlockData) {
        const std::size_t n = std::min(kBlockData, got.size() - at);
        unsigned a = 0;
        unsigned b = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            // The line flips one bit of a character; anything else is not its doing.
            if (got[i] != expected[i] && !std::has_single_bit(unsigned{got[i]} ^ expected[i]))
                return false;
            a += got[i];
            b += expected[i];
        }
        // Example: +0x10 on one byte and -0x10 on another in one block leave the sum unchanged.
        if ((a & 0xFFFF) != (b & 0xFFFF)) return false;
    }
    return true;
}

std::vector<std::uint8_t> ReplyBody(std::uint32_t xid, std::size_t max_size) {
    // Seeding from the system bytes lets both sides draw the same size independently.
    std::mt19937 rng(xid ^ 0x5A5A5A5Au);
    return MakeBody(xid ^ 0xA5A5A5A5u, PickSize(rng, max_size));
}

std::size_t PickSize(std::mt19937& rng, std::size_t max_size) {
    auto in = [&](std::size_t lo, std::size_t hi) {
        hi = std::min(hi, max_size);
        // Below lo the range collapses to max_size: max_size 1000 in the 2049..16384 band gives
        // 1000.
        lo = std::min(lo, hi);
        return std::uniform_int_distribution<std::size_t>(lo, hi)(rng);
    };
    const unsigned r = std::uniform_int_distribution<unsigned>(0, 999)(rng);
    if (r < 80) return 0;
    if (r < 83) return max_size;
    if (r < 650) return in(2, 244);     // one SECS-I block
    if (r < 940) return in(245, 2048);  // a few blocks
    if (r < 990) return in(2049, 16384);
    return in(16385, max_size);
}

}  // namespace qx::soak
