/*
 * Chooses the header swap by the block's current settings: HSMS when secsmode has the HSMS bit,
 * else SECS-I.
 */
#include "comm/api/header_order.h"

#include <span>

#include "comm/block/modes.h"
#include "comm/mssg/secs_header.h"

namespace qx {

void SwapHeaderForLink(const acb& a, std::uint8_t* head) noexcept {
    // `head` must point to at least 10 bytes.
    std::span<std::uint8_t, 10> h(head, 10);
    if ((a.Settings()->secsmode & secsmode::kHsms) != 0) {
        SwapHeaderHsms(h);
    } else {
        SwapHeaderSecs1(h);
    }
}

}  // namespace qx
