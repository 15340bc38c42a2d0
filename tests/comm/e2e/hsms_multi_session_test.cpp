// Two library connections over HSMS-GS (one session per device id) on loopback.
#include <gtest/gtest.h>

#include "tests/support/comm_pair/comm_pair.h"

namespace qx::test {
namespace {

constexpr int kS1F1W = 0x8101;
constexpr int kS1F2 = 0x0102;

class HsmsMultiSession : public ::testing::Test {
  protected:
    void SetUp() override {
        // 0x400: a Separate.req names its session (else it carries 0xFFFF,
        // which a multi-session peer refuses as an unknown device).
        const std::string common = "[SECSCOMMON]\nTRCDIR=" + dir_.path() +
                                   "\nQUEDIR=" + dir_.path() + "\n" + kShortTimers +
                                   "DEVID=\"1, 2\"\n";
        ini_ = dir_.Write("e2e.ini", common + "[EQUIPMENT]\nSECSMODE=0x8411\nPORT=0\n");
        ASSERT_EQ(equipment_.Open(ini_, "EQUIPMENT"), 0);
        const int port = equipment_.ListenPort();
        ASSERT_GT(port, 0);
        const std::string hostIni =
            dir_.Write("host.ini", common + "[HOST]\nSECSMODE=0x8441\nHOST=127.0.0.1\nPORT=" +
                                       std::to_string(port) + "\n");
        ASSERT_EQ(host_.Open(hostIni, "HOST"), 0);
        ASSERT_TRUE(ConnectAndSelect(host_, {1, 2}));
        ASSERT_TRUE(equipment_.WaitState(3, 1));
        ASSERT_TRUE(equipment_.WaitState(3, 2));
        equipment_.AnswerPrimaries(true);
    }

    // Sends S1F1 W on one session; true when its reply came back on that session.
    ::testing::AssertionResult RoundTrip(int devid) {
        const std::int64_t sys = host_.Send(kS1F1W, {}, devid);
        if (sys < 0) return ::testing::AssertionFailure() << "send " << sys;
        Got primary;
        if (!equipment_.WaitFor([&](const Got& g) { return g.req == 0 && g.xid == sys; }, &primary))
            return ::testing::AssertionFailure() << "primary not received";
        if (primary.did != devid) return ::testing::AssertionFailure() << "on " << primary.did;
        Got reply;
        if (!host_.WaitFor(
                [&](const Got& g) { return g.req == 0 && g.sf == kS1F2 && g.xid == sys; }, &reply))
            return ::testing::AssertionFailure() << "reply not received";
        if (reply.did != devid) return ::testing::AssertionFailure() << "reply on " << reply.did;
        return ::testing::AssertionSuccess();
    }

    TempDir dir_;
    std::string ini_;
    Peer equipment_;
    Peer host_;
};

TEST_F(HsmsMultiSession, EachSessionCarriesItsOwnTransactions) {
    for (const int devid : {1, 2, 1}) {
        SCOPED_TRACE(devid);
        EXPECT_TRUE(RoundTrip(devid));
    }
    EXPECT_EQ(QXSCommGetStatus(&host_.block()), 3);
}

TEST_F(HsmsMultiSession, SeparatingOneSessionKeepsTheOther) {
    // The engine answers a separate of one session with "separated" (96);
    // the session falls back to connected, the TCP connection stays.
    EXPECT_GE(host_.Control(0x900, 1), 0);
    EXPECT_TRUE(host_.WaitState(1, 1));
    EXPECT_TRUE(equipment_.WaitState(1, 1));
    EXPECT_TRUE(equipment_.WaitFor([](const Got& g) { return g.req == 96; }));
    EXPECT_EQ(QXSCommGetDevStatus(&host_.block(), 2), 3);
    EXPECT_EQ(QXSCommGetStatus(&host_.block()), 3);
    EXPECT_EQ(host_.Send(kS1F1W, {}, 1), -8);
    EXPECT_TRUE(RoundTrip(2));
    // The session comes back with a select.
    EXPECT_GE(host_.Control(0x202, 1), 0);
    EXPECT_TRUE(host_.WaitState(3, 1));
    EXPECT_TRUE(RoundTrip(1));
}

}  // namespace
}  // namespace qx::test
