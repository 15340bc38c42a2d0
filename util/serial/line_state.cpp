// termios2 only: <termios.h> clashes with <asm/termbits.h>.
#include "util/serial/line_state.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace qx {

// Reads with TCGETS2, so a speed set through BOTHER comes back as its real rate in c_ospeed and
// not as a classic speed constant. A failing ioctl, as on a descriptor that is not a terminal,
// gives nothing.
std::optional<LineState> ReadLineState(int fd) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return std::nullopt;
    LineState s;
    s.speed = static_cast<int>(t.c_ospeed);
    switch (t.c_cflag & CSIZE) {
        case CS5:
            s.char_size = 5;
            break;
        case CS6:
            s.char_size = 6;
            break;
        case CS7:
            s.char_size = 7;
            break;
        // CSIZE holds exactly four values, so this branch covers CS8.
        default:
            s.char_size = 8;
            break;
    }
    s.parity_enable = (t.c_cflag & PARENB) != 0;
    s.parity_odd = (t.c_cflag & PARODD) != 0;
    s.parity_stick = (t.c_cflag & CMSPAR) != 0;
    s.parity_check = (t.c_iflag & INPCK) != 0;
    s.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
    // Both IXON and IXOFF must be set; flow control in one direction alone reads as false.
    s.xon_xoff = (t.c_iflag & IXON) && (t.c_iflag & IXOFF);
    s.rts_cts = (t.c_cflag & CRTSCTS) != 0;
    // Counts as raw only when VMIN and VTIME are both 0, as SetRaw in serial_port.cpp writes them.
    s.raw = !(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN)) && !(t.c_oflag & OPOST) &&
            !(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP)) && t.c_cc[VMIN] == 0 &&
            t.c_cc[VTIME] == 0;
    return s;
}

}  // namespace qx
