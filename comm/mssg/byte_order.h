// Big-endian element access for SECS-II item data.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace qx {

[[nodiscard]] inline std::uint16_t ReadBigEndian16(const std::uint8_t* p) noexcept {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Turns each whole element of `unit` bytes (1, 2, 4 or 8) between big-endian and host
// order in place; the operation is its own inverse.
inline void SwapElementsToHost(std::span<std::uint8_t> bytes, std::size_t unit) noexcept {
    if constexpr (std::endian::native == std::endian::big) {
        return;
    }
    std::uint8_t* p = bytes.data();
    const std::size_t count = unit > 1 ? bytes.size() / unit : 0;
    switch (unit) {
        case 2:
            for (std::size_t i = 0; i < count; ++i, p += 2) {
                std::uint16_t v;
                std::memcpy(&v, p, 2);
                v = __builtin_bswap16(v);
                std::memcpy(p, &v, 2);
            }
            break;
        case 4:
            for (std::size_t i = 0; i < count; ++i, p += 4) {
                std::uint32_t v;
                std::memcpy(&v, p, 4);
                v = __builtin_bswap32(v);
                std::memcpy(p, &v, 4);
            }
            break;
        case 8:
            for (std::size_t i = 0; i < count; ++i, p += 8) {
                std::uint64_t v;
                std::memcpy(&v, p, 8);
                v = __builtin_bswap64(v);
                std::memcpy(p, &v, 8);
            }
            break;
        default:
            break;
    }
}

}  // namespace qx
