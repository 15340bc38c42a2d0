// Line settings of a serial port and the bits of the open options word.
#pragma once

#include <cstdint>

namespace qx {

enum class Parity : int { kNone = 0, kOdd = 1, kEven = 2, kMark = 3, kSpace = 4 };

// Open options word.
namespace com_option {
inline constexpr int kXonXoff = 0x01;      // with kSetSoftFlow: XON/XOFF both ways
inline constexpr int kSetSoftFlow = 0x02;  // set software flow control from kXonXoff
inline constexpr int kDtrMask = 0x0C;      // 0x0 off, 0x4 on, 0x8 handshake
inline constexpr int kSetDtr = 0x10;       // set DTR from kDtrMask
inline constexpr int kRtsMask = 0x60;      // 0x00 off, 0x20 on, 0x40 handshake, 0x60 toggle
inline constexpr int kSetRts = 0x80;       // set RTS from kRtsMask
}  // namespace com_option

struct SerialSettings {
    int speed = 9600;   // bits per second, any value the driver accepts
    int char_size = 8;  // 5..8 bits; other values leave the device's setting
    int parity = 0;     // Parity as int; values outside 0..4 count as none
    int stop_bits = 1;  // 2 gives two stop bits, anything else one
    int options = com_option::kSetSoftFlow;
};

}  // namespace qx
