// Flag bits shared by the message building and walking operations.
#pragma once

#include <cstdint>

namespace qx {

inline constexpr int kMssgLengthBytesShift = 8;  // bits 8-9: minimum length bytes (put)
inline constexpr int kMssgLengthBytesMask = 0x300;
inline constexpr int kMssgExplicitSize = 0x800;    // maximum size given by the caller
inline constexpr int kMssgConvert = 0x4000;        // no connection lock; convert 022 text
inline constexpr int kMssgOctal = 0x8000;          // octal escapes; at walk start: naming
inline constexpr int kMssgWalkNaming = kMssgOctal;  // walk start: name the message
inline constexpr int kMssgSecondTables = 0x10000;  // with kMssgOctal: second table set

inline constexpr std::uint32_t kMssgMagic = 'Q' | ('X' << 8) | ('S' << 16) | ('W' << 24);
inline constexpr std::int32_t kMssgDefaultMaxSize = 65536;
inline constexpr int kMssgMaxDepth = 32;

// Minimum number of length bytes asked for by flag bits 8-9.
[[nodiscard]] constexpr int MinLengthBytes(int flags) noexcept {
    return (flags & kMssgLengthBytesMask) >> kMssgLengthBytesShift;
}

}  // namespace qx
