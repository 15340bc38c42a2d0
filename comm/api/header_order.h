// The 10-byte header argument of the interface between host and wire order,
// in the form of the block's link (SECS-I also swaps the block word).
#pragma once

#include <cstdint>

#include "comm/block/acb.h"

namespace qx {

// In place; its own inverse.
void SwapHeaderForLink(const acb& a, std::uint8_t* head) noexcept;

}  // namespace qx
