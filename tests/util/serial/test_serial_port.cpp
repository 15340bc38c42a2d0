/*
 * Checks the serial port functions against a pseudo-terminal pair: the port opens on the slave
 * side, while the test reads the line settings and moves data through the master. ComPortTest
 * opens a new pty for each test and closes any port still recorded in port_ at teardown, so tests
 * that close a port themselves reset port_ to 0. The cases cover applying and restoring line
 * settings, flow control, reads ending by time, terminator or length, binary data, bad handles,
 * failed opens, and a full port table.
 */
#include <gtest/gtest.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <vector>

#include "tests/support/secs1_peer/fd_io.h"
#include "tests/support/secs1_peer/pty_pair.h"
#include "util/base/result.h"
#include "util/serial/line_state.h"
#include "util/serial/qxw_com.h"

namespace qx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::PtyPair;

class ComPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto pair = PtyPair::Open();
        ASSERT_TRUE(pair.has_value());
        pty_ = std::move(*pair);
    }
    void TearDown() override {
        // Port numbers start at 1, so 0 or below means nothing needs closing.
        if (port_ > 0) {
            EXPECT_EQ(QXWComClose(port_), kOk);
        }
    }
    // The defaults are 9600 baud, 8 data bits, parity 0, one stop bit and option 2. The returned
    // port number is kept for TearDown.
    int OpenPort(int speed = 9600, int size = 8, int parity = 0, int stop = 1, int options = 2) {
        port_ = QXWComOpen(pty_.slave_path().c_str(), speed, size, parity, stop, options);
        return port_;
    }

    PtyPair pty_;
    int port_ = 0;
};

// Parity codes 0 to 4 select none, odd, even, mark and space, and a stop value of 15 is read as
// one stop bit. Non-standard speeds such as 14400 and 256000 must still read back exactly.
TEST_F(ComPortTest, AppliesLineSettings) {
    const struct {
        const char* name;
        int speed, size, parity, stop, options;
        Parity want_parity;
        int want_stop;
        bool want_xon;
    } cases[] = {
        {"9600 8N1", 9600, 8, 0, 1, 0x02, Parity::kNone, 1, false},
        {"19200 7E2", 19200, 7, 2, 2, 0x02, Parity::kEven, 2, false},
        {"14400 8O1 non-standard", 14400, 8, 1, 1, 0x03, Parity::kOdd, 1, true},
        {"256000 8M1", 256000, 8, 3, 1, 0x02, Parity::kMark, 1, false},
        {"128000 8S, SSTOP 15 is one", 128000, 8, 4, 15, 0x02, Parity::kSpace, 1, false},
        {"56000 6N1", 56000, 6, 0, 1, 0x02, Parity::kNone, 1, false},
        {"110 5N1", 110, 5, 0, 1, 0x02, Parity::kNone, 1, false},
        {"115200 8N1", 115200, 8, 0, 1, 0x02, Parity::kNone, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(OpenPort(c.speed, c.size, c.parity, c.stop, c.options), 0);
        const auto state = ReadLineState(pty_.master());
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(state->speed, c.speed);
        // A pseudo-terminal forces 8 data bits and clears the parity-enable bit;
        // the parity kind and the input check stay as set.
        if (state->char_size != 8 || c.size == 8) {
            EXPECT_EQ(state->char_size, c.size);
        }
        const bool has_parity = c.want_parity != Parity::kNone;
        if (state->parity_enable || !has_parity) {
            EXPECT_EQ(state->parity(), c.want_parity);
        }
        // The odd and stick bits are checked in every case, because the pty keeps them even when
        // it clears the enable bit. Mark is odd plus stick, and space is stick alone.
        EXPECT_EQ(state->parity_odd,
                  c.want_parity == Parity::kOdd || c.want_parity == Parity::kMark);
        EXPECT_EQ(state->parity_stick,
                  c.want_parity == Parity::kMark || c.want_parity == Parity::kSpace);
        EXPECT_EQ(state->parity_check, has_parity);
        EXPECT_EQ(state->stop_bits, c.want_stop);
        EXPECT_EQ(state->xon_xoff, c.want_xon);
        EXPECT_TRUE(state->raw);
        EXPECT_EQ(QXWComClose(port_), kOk);
        port_ = 0;
    }
}

// Close writes back the settings the slave had before Open, so opening at 57600 7E2 with XON/XOFF
// leaves no trace.
TEST_F(ComPortTest, CloseRestoresPreviousSettings) {
    const auto before = ReadLineState(pty_.master());
    ASSERT_TRUE(before.has_value());
    ASSERT_GT(OpenPort(57600, 7, 2, 2, 0x03), 0);
    ASSERT_EQ(QXWComClose(port_), kOk);
    port_ = 0;
    const auto after = ReadLineState(pty_.master());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->speed, before->speed);
    EXPECT_EQ(after->char_size, before->char_size);
    EXPECT_EQ(after->parity(), before->parity());
    EXPECT_EQ(after->parity_check, before->parity_check);
    EXPECT_EQ(after->stop_bits, before->stop_bits);
    EXPECT_EQ(after->xon_xoff, before->xon_xoff);
}

// Option bit 0x02 makes Open set flow control, and bit 0x01 then turns XON/XOFF on. Without 0x02,
// the setting stays as found, so the XON/XOFF placed on the slave beforehand shows through for
// 0x00 and 0x01.
TEST_F(ComPortTest, FlowControlChangesOnlyWithItsOption) {
    const struct {
        int options;
        bool want_xon;
    } cases[] = {{0x00, true}, {0x01, true}, {0x02, false}, {0x03, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.options);
        termios t{};
        ASSERT_EQ(tcgetattr(pty_.slave(), &t), 0);
        t.c_iflag |= IXON | IXOFF;
        ASSERT_EQ(tcsetattr(pty_.slave(), TCSANOW, &t), 0);
        ASSERT_GT(OpenPort(9600, 8, 0, 1, c.options), 0);
        EXPECT_EQ(ReadLineState(pty_.master())->xon_xoff, c.want_xon);
        EXPECT_EQ(QXWComClose(port_), kOk);
        port_ = 0;
    }
}

// A negative limit is in milliseconds, so -100 waits about 100 ms on a quiet line and returns 0
// bytes. The bounds allow for scheduling delays.
TEST_F(ComPortTest, ReadOnSilentLineEndsAfterTheLimit) {
    ASSERT_GT(OpenPort(), 0);
    std::byte buf[10];
    const auto start = Clock::now();
    EXPECT_EQ(QXWComRead(port_, buf, 10, -100, 0), 0);
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 90ms);
    EXPECT_LT(took, 2s);
}

TEST_F(ComPortTest, ReadStopsAfterTerminatorAndAtGap) {
    ASSERT_GT(OpenPort(), 0);
    ASSERT_TRUE(test::WriteAll(pty_.master(), "ab\ncd"));
    char buf[16] = {};
    // The last argument is a terminator byte: 0x0A ends the read right after the first line feed
    // and leaves "cd" queued. A value of 0 means no terminator, since the binary test reads a zero
    // byte without stopping.
    ASSERT_EQ(QXWComRead(port_, buf, 10, -1000, 0x0A), 3);
    EXPECT_EQ(std::string(buf, 3), "ab\n");
    // No terminator in the rest: the read ends when the line goes quiet.
    ASSERT_EQ(QXWComRead(port_, buf, 10, -50, 0x0A), 2);
    EXPECT_EQ(std::string(buf, 2), "cd");
    // Length bounds the read too.
    ASSERT_TRUE(test::WriteAll(pty_.master(), "wxyz"));
    ASSERT_EQ(QXWComRead(port_, buf, 2, -1000, 0), 2);
    EXPECT_EQ(std::string(buf, 2), "wx");
}

// All 256 byte values cross unchanged in both directions, which requires raw mode without newline
// or control-character translation.
TEST_F(ComPortTest, BinaryBytesPassUnchangedBothWays) {
    ASSERT_GT(OpenPort(), 0);
    std::vector<std::byte> all(256);
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = std::byte(i);
    ASSERT_TRUE(test::WriteAll(pty_.master(), all));
    std::vector<std::byte> in(256);
    ASSERT_EQ(QXWComRead(port_, in.data(), 256, -1000, 0), 256);
    EXPECT_EQ(in, all);

    ASSERT_EQ(QXWComWrite(port_, all.data(), 256), 256);
    EXPECT_EQ(test::ReadFor(pty_.master(), 256, 2s), all);
}

TEST_F(ComPortTest, BadPortsAndArguments) {
    char buf[4];
    // No port is open yet. 0, -1 and 65 lie outside the table, and 64 is inside it but not open,
    // so every call gives kNotOpen.
    for (int bad : {0, -1, 65, 64}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(QXWComRead(bad, buf, 4, -10, 0), kNotOpen);
        EXPECT_EQ(QXWComWrite(bad, buf, 4), kNotOpen);
        EXPECT_EQ(QXWComClose(bad), kNotOpen);
    }
    ASSERT_GT(OpenPort(), 0);
    // On an open port, a null buffer or a negative length gives kInvalid.
    EXPECT_EQ(QXWComRead(port_, nullptr, 4, -10, 0), kInvalid);
    EXPECT_EQ(QXWComWrite(port_, buf, -1), kInvalid);
    EXPECT_EQ(QXWComClose(port_), kOk);
    // A second close of the same number gives kNotOpen, and so does a read on it.
    EXPECT_EQ(QXWComClose(port_), kNotOpen);
    EXPECT_EQ(QXWComRead(port_, buf, 4, -10, 0), kNotOpen);
    port_ = 0;
}

TEST_F(ComPortTest, MissingOrNonTerminalDeviceFailsAndFreesTheEntry) {
    ASSERT_GT(OpenPort(), 0);
    const int first = port_;
    ASSERT_EQ(QXWComClose(first), kOk);
    port_ = 0;
    // A missing path, a device that is not a terminal, and a bare name mapped under /dev all fail
    // with kOpenFailed, as does a null name.
    for (const char* device : {"/dev/qx-no-such-tty", "/dev/null", "ttyQXmissing"}) {
        SCOPED_TRACE(device);
        EXPECT_EQ(QXWComOpen(device, 9600, 8, 0, 1, 2), kOpenFailed);
    }
    EXPECT_EQ(QXWComOpen(nullptr, 9600, 8, 0, 1, 2), kOpenFailed);
    // The failed opens left the table as it was: the same entry comes back.
    EXPECT_EQ(OpenPort(), first);
}

// Fills all kComPortCount entries, keeping each pty pair alive so its port stays valid. One more
// open gives kFull, and after closing them all an open succeeds again.
TEST_F(ComPortTest, TableHoldsSixtyFourPorts) {
    std::vector<PtyPair> pairs;
    std::vector<int> ports;
    for (int i = 0; i < kComPortCount; ++i) {
        auto pair = PtyPair::Open();
        ASSERT_TRUE(pair.has_value());
        const int p = QXWComOpen(pair->slave_path().c_str(), 9600, 8, 0, 1, 2);
        ASSERT_GE(p, 1);
        ASSERT_LE(p, kComPortCount);
        ports.push_back(p);
        pairs.push_back(std::move(*pair));
    }
    EXPECT_EQ(OpenPort(), kFull);
    // OpenPort stored kFull in port_, so it is reset before TearDown reads it.
    port_ = 0;
    for (int p : ports) EXPECT_EQ(QXWComClose(p), kOk);
    EXPECT_GT(OpenPort(), 0);
}

// Positive limits are seconds and negative ones are milliseconds: 2 gives 2000 ms and -150 gives
// 150 ms.
TEST(ComTimeLimit, ConvertsUnits) {
    EXPECT_EQ(ComTimeLimit(2), 2000ms);
    EXPECT_EQ(ComTimeLimit(-150), 150ms);
    EXPECT_LT(ComTimeLimit(0).count(), 0);  // no limit
}

}  // namespace
}  // namespace qx
