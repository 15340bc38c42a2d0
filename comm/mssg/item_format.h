// SECS-II item format codes, character set codes and the item type word.
#pragma once

#include <cstdint>

namespace qx {

// Format codes (octal, as in the format byte's bits 2-7).
enum class FormatCode : std::uint8_t {
    kList = 000,
    kBinary = 010,
    kBoolean = 011,
    kAscii = 020,
    kJis8 = 021,
    kText2 = 022,  // 2-byte character text, data starts with the CharsetCode
    kI8 = 030,
    kI1 = 031,
    kI2 = 032,
    kI4 = 034,
    kF8 = 040,
    kF4 = 044,
    kU8 = 050,
    kU1 = 051,
    kU2 = 052,
    kU4 = 054,
};

// Character sets of 022 items between which text is converted; others pass unchanged.
enum class CharsetCode : std::uint16_t {
    kUtf8 = 2,
    kShiftJis = 8,
    kEucJp = 9,
};

inline constexpr std::uint32_t kLargestItemData = 0xFFFFFF;  // 3 length bytes

// Unit size of a format code (bytes per element, 0 for a list), or -1 when the code
// is illegal.
[[nodiscard]] int FormatUnitSize(int format) noexcept;

// Text formats are 020-027: bits 3-5 of the code equal 2.
[[nodiscard]] constexpr bool IsTextFormat(int format) noexcept {
    return ((format >> 3) & 7) == 2;
}

// Item type word: FormatCode in bits 0-7, CharsetCode (022 only) in bits 16-31.
[[nodiscard]] constexpr std::uint32_t MakeItemType(FormatCode format,
                                                   std::uint16_t charset = 0) noexcept {
    return static_cast<std::uint32_t>(format) | (std::uint32_t{charset} << 16);
}
[[nodiscard]] constexpr int ItemFormat(std::uint32_t itemType) noexcept {
    return static_cast<int>(itemType & 0xFF);
}
[[nodiscard]] constexpr std::uint16_t ItemCharset(std::uint32_t itemType) noexcept {
    return static_cast<std::uint16_t>(itemType >> 16);
}

// CharsetCode of a 022 item built without one: 9 for text code setting 1 (EUC-JP),
// 2 for setting 2 (UTF-8), 8 (Shift-JIS) otherwise.
[[nodiscard]] std::uint16_t DefaultCharset(int textCodeSetting) noexcept;

// True for the character sets that text conversion handles (2, 8, 9).
[[nodiscard]] constexpr bool IsConvertibleCharset(std::uint16_t charset) noexcept {
    return charset == 2 || charset == 8 || charset == 9;
}

}  // namespace qx
