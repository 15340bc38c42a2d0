// Sizes fixed by the SECS-I block protocol.
#pragma once

namespace qx {

// Largest SECS-I message body: 32767 blocks of 244 bytes.
inline constexpr int kSecs1MaxMessage = 7995148;

}  // namespace qx
