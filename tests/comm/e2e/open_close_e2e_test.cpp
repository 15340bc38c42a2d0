// Open and close of a real connection (in-process engine) in the modes an
// application may get wrong.
#include <gtest/gtest.h>

#include <chrono>

#include "comm/api/qxscomm.h"
#include "tests/support/comm_pair/comm_pair.h"

namespace qx::test {
namespace {

class OpenClose : public ::testing::Test {
  protected:
    void SetUp() override {
        ini_ = dir_.Write("e2e.ini",
                          "[EQUIPMENT]\nSECSMODE=0x11\nDEVID=\"7, 8\"\nPORT=0"
                          "\nTRCDIR=" +
                              dir_.path() + "\nQUEDIR=" + dir_.path() + "\n" + kShortTimers +
                              "QUEMODE=0x80\n");
    }
    TempDir dir_;
    std::string ini_;
    Peer peer_;
};

TEST_F(OpenClose, SecondOpenFailsAndClosesTheBlock) {
    ASSERT_EQ(peer_.Open(ini_, "EQUIPMENT"), 0);
    EXPECT_EQ(QXSCommOpen(&peer_.block(), kOpenInProcess, ini_.c_str(), "EQUIPMENT", nullptr, 0,
                          nullptr, 0, nullptr, 0),
              -16);
    EXPECT_EQ(peer_.block().state.load(), 0u);
    // The block is free again: it opens once more and its engine runs.
    ASSERT_EQ(peer_.Open(ini_, "EQUIPMENT"), 0);
    EXPECT_EQ(peer_.block().state.load(), kAcbOpen);
    EXPECT_EQ(peer_.Close(), 0);
}

TEST_F(OpenClose, ParametersOnly) {
    ASSERT_EQ(peer_.Open(ini_, "EQUIPMENT", 0x8000), 0);
    EXPECT_EQ(peer_.block().state.load(), kAcbLoaded);
    EXPECT_EQ(peer_.block().ndev, 2);
    EXPECT_EQ(QXSCommGetDevStatus(&peer_.block(), 8), 0);
    EXPECT_EQ(QXSCommGetDevStatus(&peer_.block(), 9), -19);
    EXPECT_EQ(QXSCommSendEx(&peer_.block(), 0, 7, 0x0101, 0, nullptr, 0, nullptr, nullptr), -9);
    EXPECT_EQ(peer_.Close(), 0);
    EXPECT_EQ(peer_.block().state.load(), 0u);
}

TEST_F(OpenClose, InProcessQueuesNeedTheEngineThread) {
    // QUEMODE 0x80 keeps the queues in this process: a separate program cannot use them.
    EXPECT_EQ(peer_.Open(ini_, "EQUIPMENT", 3), -22);
    EXPECT_EQ(peer_.block().state.load(), 0u);
    EXPECT_EQ(peer_.Open(ini_, "EQUIPMENT", 0x1002), 0);
}

// Sends queued for a SECS-I line whose far end never answers: close waits its
// limit for the engine, then the send in progress and those behind it end at
// once instead of each running through all its retries.
TEST(OpenCloseSecs1, QueuedSendsToASilentLineDoNotHoldTheCloseBeyondItsLimit) {
    PtyCable cable;  // nobody serves the far end
    ASSERT_TRUE(cable.ok());
    TempDir dir;
    const std::string ini =
        dir.Write("e2e.ini", "[SECSCOMMON]\nTRCDIR=" + dir.path() + "\nQUEDIR=" + dir.path() +
                                 "\n" + kShortTimers +
                                 "[HOST]\nDEVID=1\nSECSMODE=0x00\nSDEVICE=" + cable.PathA() + "\n");
    Peer host;
    ASSERT_EQ(host.Open(ini, "HOST"), 0);
    const std::uint8_t body[] = {0x21, 0x01, 0x05};
    for (int i = 0; i < 4; ++i) ASSERT_GT(host.Send(0x8101, body, -1, 0x0008), 0);
    CommSetCloseLimit(host.block(), 500);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(host.Close(), 0);
    // Each send alone would take T2 x (XRETRY + 1) = 6 s; the limit is 0.5 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
}

}  // namespace
}  // namespace qx::test
