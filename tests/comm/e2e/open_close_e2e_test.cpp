// Open and close of a real connection (in-process engine) in the modes an
// application may get wrong.
#include <gtest/gtest.h>

#include "tests/support/comm_pair/comm_pair.h"

namespace qx::test {
namespace {

class OpenClose : public ::testing::Test {
  protected:
    void SetUp() override {
        ini_ = dir_.Write("e2e.ini", "[EQUIPMENT]\nSECSMODE=0x11\nDEVID=\"7, 8\"\nPORT=" +
                                         std::to_string(FreeTcpPort()) + "\nTRCDIR=" + dir_.path() +
                                         "\nQUEDIR=" + dir_.path() + "\n" + kShortTimers +
                                         "QUEMODE=0x80\n");
    }
    TempDir dir_;
    std::string ini_;
    Peer peer_;
};

TEST_F(OpenClose, SecondOpenFailsAndClosesTheBlock) {
    ASSERT_EQ(peer_.Open(ini_, "EQUIPMENT"), 0);
    EXPECT_EQ(QXSCommOpen(&peer_.block(), 0x1002, ini_.c_str(), "EQUIPMENT", nullptr, 0, nullptr, 0,
                          nullptr, 0),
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

}  // namespace
}  // namespace qx::test
