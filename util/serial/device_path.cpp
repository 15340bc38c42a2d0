/*
 * Maps a configured serial name to a /dev path: absolute names pass unchanged, COM plus a decimal
 * number maps to ttyS with a zero-based index, and other names get "/dev/" prepended.
 */
#include "util/serial/device_path.h"

#include <cctype>
#include <charconv>

namespace qx {

std::string SerialDevicePath(std::string_view name) {
    if (name.empty()) return {};
    if (name.front() == '/') return std::string(name);
    if (name.size() > 3) {
        const auto lower = [](char c) {
            return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        };
        const bool com = lower(name[0]) == 'c' && lower(name[1]) == 'o' && lower(name[2]) == 'm';
        unsigned number = 0;
        const auto digits = name.substr(3);
        const auto [end, ec] =
            std::from_chars(digits.data(), digits.data() + digits.size(), number);
        // from_chars must take every remaining byte and give at least 1: "com1" gives /dev/ttyS0
        // and "COM10" gives /dev/ttyS9, while "COM0" and "COM1a" give /dev/COM0 and /dev/COM1a.
        if (com && ec == std::errc() && end == digits.data() + digits.size() && number >= 1) {
            return "/dev/ttyS" + std::to_string(number - 1);
        }
    }
    return "/dev/" + std::string(name);
}

}  // namespace qx
