/*
 * Tests the line emulator's parts alone and then the whole emulator between two socket pairs.
 * LinePacer spaces characters by the frame time, and FaultInjector drops or garbles them by
 * probabilities drawn from a seed. In the emulator tests, the test writes on one of its ends and
 * reads on the other, while the emulator forwards between its own two ends with pacing, faults, a
 * switchable noise burst and counts for each direction.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <vector>

#include "tests/support/secs1_peer/fd_io.h"
#include "tools/line_emulator/core/fault_injector.h"
#include "tools/line_emulator/core/line_emulator.h"
#include "tools/line_emulator/core/line_pacer.h"
#include "util/base/fd_handle.h"
#include "util/serial/fd_wait.h"

namespace qx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Ten bits per character frame; drop and seed go to the faults, and every other field keeps its
// default.
LineOptions Options(int baud, double drop = 0.0, std::uint32_t seed = 1) {
    LineOptions o;
    o.baud = baud;
    o.frame_bits = 10;
    o.faults.drop = drop;
    o.faults.seed = seed;
    return o;
}

FaultSettings Faults(double drop, double corrupt, std::uint32_t seed = 1) {
    FaultSettings f;
    f.drop = drop;
    f.corrupt = corrupt;
    f.seed = seed;
    return f;
}

TEST(LinePacer, SpacesCharactersByTheFrameTime) {
    LinePacer pacer(115200, 10);
    // 10 bits at 115200 baud is 86805.55 ns; the fraction is dropped, which gives 86805.
    EXPECT_EQ(pacer.CharTime(), std::chrono::nanoseconds(86805));
    const auto t0 = Clock::now();
    Clock::time_point last{};
    // All 1200 characters arrive at t0, so each queues behind the one before, and the end of the
    // last is 1200 frame times later.
    for (int i = 0; i < 1200; ++i) last = pacer.Schedule(t0);
    EXPECT_EQ(last - t0, 1200 * pacer.CharTime());  // about 104 ms
    // After the line has been idle, a character starts when it arrives.
    const auto later = last + 1s;
    EXPECT_EQ(pacer.Schedule(later), later + pacer.CharTime());
    // 11 bits at 9600 baud is 1145833.3 ns, again cut to whole nanoseconds.
    EXPECT_EQ(LinePacer(9600, 11).CharTime(), std::chrono::nanoseconds(1145833));
}

TEST(FaultInjector, AppliesProbabilitiesReproducibly) {
    std::vector<std::byte> input(2000);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = std::byte(i * 7);
    // Each run gets a fresh injector, so equal settings replay the same sequence from their seed.
    const auto run = [&](FaultSettings s) {
        FaultInjector f(s);
        std::vector<int> out;  // -1 for a lost character
        for (auto c : input) {
            const auto got = f.Apply(c);
            out.push_back(got ? std::to_integer<int>(*got) : -1);
        }
        return out;
    };
    const auto clean = run({});
    for (std::size_t i = 0; i < input.size(); ++i) {
        ASSERT_EQ(clean[i], std::to_integer<int>(input[i]));
    }
    for (int v : run(Faults(1.0, 0.0))) EXPECT_EQ(v, -1);
    const auto garbled = run(Faults(0.0, 1.0));
    for (std::size_t i = 0; i < input.size(); ++i) {
        // Full corruption flips exactly one bit per character: the XOR of what was sent and what
        // was received has one bit set.
        EXPECT_EQ(std::popcount(static_cast<unsigned>(garbled[i] ^ std::to_integer<int>(input[i]))),
                  1);
    }
    const FaultSettings noisy = Faults(0.1, 0.1, 42);
    const auto a = run(noisy);
    EXPECT_EQ(a, run(noisy));
    const auto lost = std::count(a.begin(), a.end(), -1);
    EXPECT_GT(lost, 100);  // about 200 expected
    EXPECT_LT(lost, 350);
    // Only the seed differs, and the outcome must change with it.
    EXPECT_NE(a, run(Faults(0.1, 0.1, 43)));
}

// Two socket pairs: the test talks on `a` and `b`, the emulator joins the others.
struct Rig {
    // a and b are the test's ends; emu_a and emu_b go to the emulator. A failed socketpair leaves
    // its two handles empty, which each test asserts against.
    FdHandle a, emu_a, b, emu_b;
    static Rig Make() {
        Rig r;
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
            r.a.reset(sv[0]);
            r.emu_a.reset(sv[1]);
        }
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) == 0) {
            r.b.reset(sv[0]);
            r.emu_b.reset(sv[1]);
        }
        return r;
    }
};

TEST(LineEmulator, TransferTakesTheLineTime) {
    Rig rig = Rig::Make();
    ASSERT_TRUE(rig.emu_a && rig.emu_b);
    LineEmulator line(rig.emu_a.get(), rig.emu_b.get(), Options(115200));
    std::vector<std::byte> data(1200);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::byte(i);
    const auto start = Clock::now();
    ASSERT_TRUE(test::WriteAll(rig.a.get(), data));
    const auto got = test::ReadFor(rig.b.get(), data.size(), 5s);
    const auto took = Clock::now() - start;
    EXPECT_EQ(got, data);
    // 1200 characters of 10 bits at 115200 baud: 104 ms. No character may leave
    // early; the upper margin only guards against a stalled line.
    EXPECT_GE(took, 100ms);
    EXPECT_LT(took, 2s);

    ASSERT_TRUE(test::WriteAll(rig.b.get(), "back"));
    EXPECT_EQ(test::ReadFor(rig.a.get(), 4, 5s), test::Bytes("back"));
}

TEST(LineEmulator, InjectsFaultsAndCountsThem) {
    Rig rig = Rig::Make();
    ASSERT_TRUE(rig.emu_a && rig.emu_b);
    // At a million baud, 500 characters take only 5 ms; one in five is dropped, from seed 7.
    LineEmulator line(rig.emu_a.get(), rig.emu_b.get(), Options(1'000'000, 0.2, 7));
    const std::vector<std::byte> data(500, std::byte{0x55});
    ASSERT_TRUE(test::WriteAll(rig.a.get(), data));
    // How many characters survive is not known in advance, so reading stops after 200 ms without
    // data, or at 5 s.
    const auto got = test::ReadUntilQuiet(rig.b.get(), 200ms, 5s);
    const auto stats = line.AToB();
    EXPECT_EQ(got.size(), stats.forwarded);
    // Every character sent is counted either as forwarded or as dropped.
    EXPECT_EQ(stats.forwarded + stats.dropped, data.size());
    EXPECT_GT(stats.dropped, 0u);
}

// A noise burst garbles every character while it is on, in both directions,
// and the line is clean again once it is off.
TEST(LineEmulator, NoiseBurstOnlyWhileOn) {
    Rig rig = Rig::Make();
    ASSERT_TRUE(rig.emu_a && rig.emu_b);
    LineOptions options = Options(1'000'000);
    // These settings garble every character, but only while SetBurst(true) is in force.
    options.burst = Faults(0.0, 1.0);
    LineEmulator line(rig.emu_a.get(), rig.emu_b.get(), options);
    const std::vector<std::byte> data(100, std::byte{0x55});
    struct Case {
        bool burst;
        bool a_to_b;
    };
    // Each direction passes through exactly one case with the burst on, so each direction's
    // corrupted count ends at 100.
    for (const Case c : {Case{false, true}, Case{true, true}, Case{true, false}, Case{false, false},
                         Case{false, true}}) {
        SCOPED_TRACE(testing::Message() << "burst " << c.burst << ", a to b " << c.a_to_b);
        line.SetBurst(c.burst);
        const int from = c.a_to_b ? rig.a.get() : rig.b.get();
        const int to = c.a_to_b ? rig.b.get() : rig.a.get();
        ASSERT_TRUE(test::WriteAll(from, data));
        const auto got = test::ReadFor(to, data.size(), 5s);
        ASSERT_EQ(got.size(), data.size());
        // With one bit flipped, no garbled character can still equal 0x55.
        const auto clean = std::count(got.begin(), got.end(), std::byte{0x55});
        EXPECT_EQ(clean, c.burst ? 0 : static_cast<long>(data.size()));
    }
    EXPECT_EQ(line.AToB().corrupted, data.size());
    EXPECT_EQ(line.BToA().corrupted, data.size());
}

TEST(LineEmulator, SignalsWhenAnEndCloses) {
    Rig rig = Rig::Make();
    ASSERT_TRUE(rig.emu_a && rig.emu_b);
    LineEmulator line(rig.emu_a.get(), rig.emu_b.get(), Options(115200));
    // While both ends are open there is nothing to signal, so the short wait times out.
    EXPECT_EQ(WaitFd(line.done_fd(), POLLIN, 50ms).result, FdWaitResult::kTimeout);
    // Closing the test's a end closes the far side of emu_a, and the emulator reports this by
    // making done_fd readable.
    rig.a.reset();
    EXPECT_EQ(WaitFd(line.done_fd(), POLLIN, 5s).result, FdWaitResult::kReady);
}

}  // namespace
}  // namespace qx
