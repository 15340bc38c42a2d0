// Reading back the line settings a terminal device has now, for diagnostics and
// for checking what a driver accepted.
#pragma once

#include <optional>

#include "util/serial/serial_settings.h"

namespace qx {

struct LineState {
    int speed = 0;               // output speed in bits per second
    int char_size = 0;           // 5..8
    bool parity_enable = false;  // a parity bit is sent
    bool parity_odd = false;     // odd, or mark with parity_stick
    bool parity_stick = false;   // mark/space instead of odd/even
    bool parity_check = false;   // received parity is checked
    int stop_bits = 1;           // 1 or 2
    bool xon_xoff = false;       // software flow control in both directions
    bool rts_cts = false;        // hardware flow control
    bool raw = false;            // no line editing, echo, signals or translation

    [[nodiscard]] Parity parity() const noexcept {
        if (!parity_enable) return Parity::kNone;
        if (parity_stick) return parity_odd ? Parity::kMark : Parity::kSpace;
        return parity_odd ? Parity::kOdd : Parity::kEven;
    }
};

// The settings of terminal `fd`, or nothing when it is not a terminal. On a
// pseudo-terminal master this gives the settings of its slave side; note that
// pseudo-terminals force 8 data bits and drop the parity-enable bit.
std::optional<LineState> ReadLineState(int fd);

}  // namespace qx
