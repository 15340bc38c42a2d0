#include "comm/block/view_lock.h"

#include <array>
#include <cstdint>

namespace qx {
namespace {

// One lock per cache line, so readers of different blocks do not contend.
struct alignas(64) ViewStripe {
    std::shared_mutex mu;
};

constexpr unsigned kStripeBits = 6;

}  // namespace

std::shared_mutex& BlockViewMutex(const acb* a) noexcept {
    static std::array<ViewStripe, std::size_t{1} << kStripeBits> stripes;
    // Fibonacci hashing of the address: neighbouring blocks land apart.
    const auto addr = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(a));
    const std::size_t i = (addr * 0x9E3779B97F4A7C15ULL) >> (64 - kStripeBits);
    return stripes[i].mu;
}

}  // namespace qx
