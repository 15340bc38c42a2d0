// Uses the kernel's termios2 interface so that any speed can be set (BOTHER);
// <termios.h> must stay out of this file because it clashes with <asm/termbits.h>.
#include "util/serial/serial_port.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "util/base/result.h"
#include "util/serial/fd_wait.h"

namespace qx {

namespace {

// Pairs a numeric speed with its termios speed constant.
struct SpeedCode {
    int speed;
    unsigned code;
};

// Speeds with a classic constant; everything else goes through BOTHER.
constexpr SpeedCode kSpeedCodes[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// A speed of 0 or less leaves every speed field as the device has it. An unmatched speed keeps
// BOTHER: 250000 is set as BOTHER with c_ospeed 250000, while 9600 becomes B9600. Both ispeed and
// ospeed are written either way.
void SetSpeed(termios2& t, int speed) {
    if (speed <= 0) return;
    unsigned code = BOTHER;
    for (const auto& s : kSpeedCodes) {
        if (s.speed == speed) code = s.code;
    }
    // Input speed field B0 means "same as output".
    t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= code;
    t.c_ispeed = static_cast<speed_t>(speed);
    t.c_ospeed = static_cast<speed_t>(speed);
}

// A char_size outside 5..8 leaves CSIZE unchanged; 7 picks kSizes[2], which is CS7. The parity
// bits and INPCK/IGNPAR are cleared first, so an earlier setting of the device cannot carry over.
// A parity value outside the enum falls to default and gives none.
void SetFrame(termios2& t, const SerialSettings& s) {
    if (s.char_size >= 5 && s.char_size <= 8) {
        static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
        t.c_cflag &= ~static_cast<tcflag_t>(CSIZE);
        t.c_cflag |= kSizes[s.char_size - 5];
    }
    t.c_cflag &= ~static_cast<tcflag_t>(PARENB | PARODD | CMSPAR);
    t.c_iflag &= ~static_cast<tcflag_t>(INPCK | IGNPAR);
    switch (static_cast<Parity>(s.parity)) {
        case Parity::kOdd:
            t.c_cflag |= PARENB | PARODD;
            break;
        case Parity::kEven:
            t.c_cflag |= PARENB;
            break;
        case Parity::kMark:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case Parity::kSpace:
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            break;
    }
    // Every parity mode, stick parity too, turns on checking of received parity.
    if (t.c_cflag & PARENB) t.c_iflag |= INPCK;
    if (s.stop_bits == 2) {
        t.c_cflag |= CSTOPB;
    } else {
        t.c_cflag &= ~static_cast<tcflag_t>(CSTOPB);
    }
}

// Binary mode: no line editing, echo, signals or character translation; poll()
// does all timing, so VMIN and VTIME are 0.
void SetRaw(termios2& t) {
    // CREAD turns on the receiver, and CLOCAL makes the port ignore the modem status lines, so
    // reads do not depend on carrier detect.
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IUCLC | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
}

// Without kSetSoftFlow the device keeps its flow settings. With it, IXANY is always cleared and
// XON/XOFF is either off in both directions or on in both, using DC1/DC3 as the start and stop
// characters.
void SetSoftFlow(termios2& t, int options) {
    if (!(options & com_option::kSetSoftFlow)) return;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    if (options & com_option::kXonXoff) {
        t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = 0x11;
        t.c_cc[VSTOP] = 0x13;
    }
}

// Only RTS mode 0x40 (handshake) turns on CRTSCTS. The other RTS modes clear it, and SetModemLines
// then drives the line.
void SetHardFlowBits(termios2& t, int options) {
    if (!(options & com_option::kSetRts)) return;
    if ((options & com_option::kRtsMask) == 0x40) {
        t.c_cflag |= CRTSCTS;
    } else {
        t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    }
}

// Modem lines after the settings are in place. Pseudo-terminals and some drivers
// answer ENOTTY or EINVAL here; the line then stays as the driver has it.
void SetModemLines(int fd, int options) {
    // Mode 0x40 has no branch here; SetHardFlowBits has already made it CRTSCTS.
    if (options & com_option::kSetRts) {
        const int rts_mode = options & com_option::kRtsMask;
        int bit = TIOCM_RTS;
        if (rts_mode == 0x00) {
            (void)::ioctl(fd, TIOCMBIC, &bit);
        } else if (rts_mode == 0x20) {
            (void)::ioctl(fd, TIOCMBIS, &bit);
        } else if (rts_mode == 0x60) {
            // RTS raised only while sending: the driver's RS-485 mode does exactly that.
            serial_rs485 rs485{};
            rs485.flags = SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND;
            (void)::ioctl(fd, TIOCSRS485, &rs485);
        }
    }
    // DTR field 0 lowers the line, while both 0x4 and 0x8 raise it.
    if (options & com_option::kSetDtr) {
        // There is no DTR handshake mode here; handshake keeps DTR raised.
        int bit = TIOCM_DTR;
        (void)::ioctl(fd, (options & com_option::kDtrMask) == 0 ? TIOCMBIC : TIOCMBIS, &bit);
    }
}

}  // namespace

SerialPort::SerialPort(Key, FdHandle fd, std::unique_ptr<::termios2> saved) noexcept
    : fd_(std::move(fd)), saved_(std::move(saved)) {}

// Restores the saved settings and then gives up exclusive use, both before the FdHandle member
// closes the descriptor. Errors are ignored, since a destructor cannot report them.
SerialPort::~SerialPort() {
    if (!fd_) return;
    (void)::ioctl(fd_.get(), TCSETS2, saved_.get());
    (void)::ioctl(fd_.get(), TIOCNXCL);
}

std::unique_ptr<SerialPort> SerialPort::Open(const std::string& path,
                                             const SerialSettings& settings, int* error) {
    *error = kOpenFailed;
    if (path.empty()) return nullptr;
    // O_NONBLOCK keeps open from waiting for carrier and makes read/write return EAGAIN, so Read
    // and Write do all waiting with poll. O_NOCTTY stops the device from becoming the process's
    // controlling terminal.
    FdHandle fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return nullptr;
    auto saved = std::make_unique<::termios2>();
    // Serves as the terminal check, and the copy it fills is what the destructor writes back.
    if (::ioctl(fd.get(), TCGETS2, saved.get()) != 0) return nullptr;  // not a terminal
    // Further opens of the device then fail, except for privileged callers.
    if (::ioctl(fd.get(), TIOCEXCL) != 0) return nullptr;

    // Starts from the saved settings, so each field the Set* helpers leave alone stays as the
    // device has it.
    termios2 t = *saved;
    SetRaw(t);
    SetFrame(t, settings);
    SetSpeed(t, settings.speed);
    SetSoftFlow(t, settings.options);
    SetHardFlowBits(t, settings.options);
    (void)::ioctl(fd.get(), TCSETS2, &t);
    SetModemLines(fd.get(), settings.options);

    *error = kOk;
    // Key is private to the class, so only Open can reach this constructor.
    return std::make_unique<SerialPort>(Key{}, std::move(fd), std::move(saved));
}

// Reads one byte per system call, so reading stops right after the terminator and the bytes behind
// it stay in the driver. With terminator 13, incoming "AB\rC" and room for 10, it returns 3 and
// 'C' stays unread.
int SerialPort::Read(std::span<std::byte> buffer, std::chrono::milliseconds char_limit,
                     int terminator) {
    std::size_t count = 0;
    while (count < buffer.size()) {
        const auto wait = WaitFd(fd_.get(), POLLIN, char_limit);
        if (wait.result == FdWaitResult::kTimeout) break;
        // errno still holds poll's error here.
        if (wait.result == FdWaitResult::kError) return -errno;
        const ssize_t n = ::read(fd_.get(), &buffer[count], 1);
        if (n < 0) {
            // The descriptor is non-blocking, so readiness that turns out empty gives EAGAIN; the
            // loop waits again.
            if (errno == EAGAIN || errno == EINTR) continue;
            return -errno;
        }
        if (n == 0) break;  // hang-up: nothing more will come
        const auto byte = std::to_integer<int>(buffer[count]);
        ++count;
        // The byte is 0..255, so a terminator of 0 or less, or above 255, never stops the read.
        if (terminator > 0 && byte == terminator) break;
    }
    return static_cast<int>(count);
}

// A partial write moves `done` forward and writes the rest. On EAGAIN it waits for POLLOUT with no
// limit, so a line held back by flow control blocks Write until room appears.
int SerialPort::Write(std::span<const std::byte> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd_.get(), data.data() + done, data.size() - done);
        if (n >= 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN) return -errno;
        // Only a poll failure ends the write here. A ready result on error or hang-up goes round
        // again, and the next write reports its errno.
        if (WaitFd(fd_.get(), POLLOUT, std::chrono::milliseconds(-1)).result ==
            FdWaitResult::kError) {
            return -errno;
        }
    }
    return static_cast<int>(done);
}

}  // namespace qx
