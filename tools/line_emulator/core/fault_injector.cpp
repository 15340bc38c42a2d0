/*
 * Decides for each character whether it is lost or has one random bit flipped, using a generator
 * seeded from the settings.
 */
#include "tools/line_emulator/core/fault_injector.h"

namespace qx {

FaultInjector::FaultInjector(const FaultSettings& settings) noexcept
    : settings_(settings), rng_(settings.seed) {}

std::optional<std::byte> FaultInjector::Apply(std::byte c) {
    // With both probabilities at zero, no random numbers are drawn.
    if (settings_.drop <= 0.0 && settings_.corrupt <= 0.0) return c;
    std::uniform_real_distribution<double> chance(0.0, 1.0);
    if (chance(rng_) < settings_.drop) {
        ++dropped_;
        return std::nullopt;
    }
    // Corruption is tried only on characters that survived the drop check.
    if (chance(rng_) < settings_.corrupt) {
        ++corrupted_;
        std::uniform_int_distribution<int> bit(0, 7);
        return c ^ std::byte(1u << bit(rng_));
    }
    return c;
}

}  // namespace qx
