/*
 * Maps SECS-II format codes to their element sizes, and a text code setting to a default character
 * set.
 */
#include "comm/mssg/item_format.h"

namespace qx {

int FormatUnitSize(int format) noexcept {
    // Codes inside 0-077 that have no case, such as 012, fall through the switch and also give -1.
    if (format < 0 || format > 077) {
        return -1;
    }
    switch (static_cast<FormatCode>(format)) {
        case FormatCode::kList:
            return 0;
        case FormatCode::kBinary:
        case FormatCode::kBoolean:
        case FormatCode::kAscii:
        case FormatCode::kJis8:
        case FormatCode::kText2:
        case FormatCode::kI1:
        case FormatCode::kU1:
            return 1;
        case FormatCode::kI2:
        case FormatCode::kU2:
            return 2;
        case FormatCode::kI4:
        case FormatCode::kU4:
        case FormatCode::kF4:
            return 4;
        case FormatCode::kI8:
        case FormatCode::kU8:
        case FormatCode::kF8:
            return 8;
    }
    return -1;
}

// Any other setting, including 0 and negative values, gets Shift-JIS.
std::uint16_t DefaultCharset(int textCodeSetting) noexcept {
    switch (textCodeSetting) {
        case 1:
            return static_cast<std::uint16_t>(CharsetCode::kEucJp);
        case 2:
            return static_cast<std::uint16_t>(CharsetCode::kUtf8);
        default:
            return static_cast<std::uint16_t>(CharsetCode::kShiftJis);
    }
}

}  // namespace qx
