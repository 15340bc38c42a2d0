// A SECS-I connection whose serial line cannot be opened: the failure reaches
// the application, the link does not show ready, a primary waits for the line
// no longer than its T3, close is prompt, and a line that appears later is opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "tests/support/comm_pair/comm_pair.h"

namespace qx::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr milliseconds kPrompt{1500};

class Secs1OpenFail : public ::testing::Test {
  protected:
    // A connection on `device`, which does not exist yet.
    void Open() {
        const std::string ini =
            dir_.Write("e.ini", "[SECS]\nDEVID=1\nSECSMODE=0x0\nSDEVICE=" + device_ + "\nTRCDIR=" +
                                    dir_.path() + "\nQUEDIR=" + dir_.path() + "\n" + kShortTimers);
        ASSERT_EQ(peer_.Open(ini, "SECS"), 0);
    }

    TempDir dir_;
    std::string device_ = dir_.path() + "/line";
    Peer peer_;
};

TEST_F(Secs1OpenFail, FailureIsReportedLinkNotReadyAndCloseIsPrompt) {
    Open();
    Got failure;
    ASSERT_TRUE(peer_.WaitFor([](const Got& g) { return g.req == 0 && g.rtn < 0; }, &failure));
    EXPECT_EQ(failure.rtn, -5);
    // The open said "ready" before the engine knew better; the engine's view wins
    // and keeps winning while it tries the line again.
    ASSERT_TRUE(peer_.WaitState(0, -1, milliseconds(5000)));
    std::this_thread::sleep_for(milliseconds(100));  // several retries of the line
    EXPECT_EQ(QXSCommGetStatus(&peer_.block()), 0);

    const std::vector<std::uint8_t> body;
    auto start = Clock::now();
    EXPECT_LT(peer_.Send(0x8101, body), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5) + kPrompt);  // T3 of kShortTimers
    // Reported once, not once per retry.
    int failures = 0;
    for (const Got& g : peer_.Records()) failures += g.rtn < 0 ? 1 : 0;
    EXPECT_EQ(failures, 1);

    start = Clock::now();
    EXPECT_EQ(peer_.Close(), 0);
    EXPECT_LT(Clock::now() - start, kPrompt);
}

TEST_F(Secs1OpenFail, LineThatAppearsLaterIsOpened) {
    PtyCable cable;
    ASSERT_TRUE(cable.ok());
    Open();
    ASSERT_TRUE(peer_.WaitFor([](const Got& g) { return g.rtn == -5; }));
    ASSERT_TRUE(peer_.WaitState(0, -1, milliseconds(5000)));
    ASSERT_EQ(::symlink(cable.PathA().c_str(), device_.c_str()), 0);
    EXPECT_TRUE(peer_.WaitState(3, -1, milliseconds(5000)));
    const auto start = Clock::now();
    EXPECT_EQ(peer_.Close(), 0);
    EXPECT_LT(Clock::now() - start, kPrompt);
}

}  // namespace
}  // namespace qx::test
