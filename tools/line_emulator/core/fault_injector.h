// Seeded line noise: characters lost or garbled with given probabilities, the same
// pattern for the same seed so that a failing soak run can be repeated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <random>

namespace qx {

struct FaultSettings {
    double drop = 0.0;     // probability that a character is lost
    double corrupt = 0.0;  // probability that a character gets one bit flipped
    std::uint32_t seed = 1;
};

class FaultInjector {
  public:
    explicit FaultInjector(const FaultSettings& settings) noexcept;

    // The character as it arrives at the far end, or nothing when it is lost.
    std::optional<std::byte> Apply(std::byte c);

    [[nodiscard]] std::uint64_t dropped() const noexcept { return dropped_; }
    [[nodiscard]] std::uint64_t corrupted() const noexcept { return corrupted_; }

  private:
    FaultSettings settings_;
    std::mt19937 rng_;
    std::uint64_t dropped_ = 0;
    std::uint64_t corrupted_ = 0;
};

}  // namespace qx
