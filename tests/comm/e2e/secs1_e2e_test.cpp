// Two library connections over SECS-I: on two pseudo-terminals joined like a
// null-modem cable, and as a byte stream over loopback TCP.
#include <gtest/gtest.h>
#include <poll.h>

#include <thread>

#include "tests/support/comm_pair/comm_pair.h"

namespace qx::test {
namespace {

constexpr int kS1F1W = 0x8101;
constexpr int kS1F2 = 0x0102;

enum class Line { kPty, kTcp };

std::vector<std::uint8_t> BinaryItem(std::size_t n) {
    std::vector<std::uint8_t> body{0x22, static_cast<std::uint8_t>(n >> 8),
                                   static_cast<std::uint8_t>(n)};
    for (std::size_t i = 0; i < n; ++i) body.push_back(static_cast<std::uint8_t>(i * 7));
    return body;
}

class Secs1Pair : public ::testing::TestWithParam<Line> {
  protected:
    void SetUp() override {
        std::string host = "[HOST]\nDEVID=1\nSRCID0=0x0011\n";
        std::string equipment = "[EQUIPMENT]\nDEVID=1\nSRCID0=0x0022\n";
        if (GetParam() == Line::kPty) {
            ASSERT_TRUE(cable_.ok());
            host += "SECSMODE=0x00\nSDEVICE=" + cable_.PathA() + "\n";
            equipment += "SECSMODE=0x30\nSDEVICE=" + cable_.PathB() + "\n";
        } else {
            // The equipment listens on a port the system chooses; the host is
            // told that port once the equipment listens.
            equipment += "SECSMODE=0x32\nPORT=0\n";
        }
        const std::string common =
            "[SECSCOMMON]\nTRCDIR=" + dir_.path() + "\nQUEDIR=" + dir_.path() + "\n" + kShortTimers;
        ini_ = dir_.Write("e2e.ini", common + equipment);
        ASSERT_EQ(equipment_.Open(ini_, "EQUIPMENT"), 0);
        // A serial line is ready at once (no connect or select); a line over
        // TCP is ready while its peer is connected.
        if (GetParam() == Line::kPty) {
            EXPECT_EQ(QXSCommGetStatus(&equipment_.block()), 3);
        } else {
            const int port = equipment_.ListenPort();
            ASSERT_GT(port, 0);
            host += "SECSMODE=0x42\nHOST=127.0.0.1\nPORT=" + std::to_string(port) + "\n";
        }
        hostIni_ = dir_.Write("host.ini", common + host);
        ASSERT_EQ(host_.Open(hostIni_, "HOST"), 0);
        // The active side over TCP connects in the background after the open.
        EXPECT_TRUE(host_.WaitState(3));
        EXPECT_TRUE(equipment_.WaitState(3));
    }

    PtyCable cable_;
    TempDir dir_;
    std::string ini_;
    std::string hostIni_;
    Peer equipment_;
    Peer host_;
};

TEST_P(Secs1Pair, PrimaryAndReplyBothWays) {
    host_.AnswerPrimaries(true);
    equipment_.AnswerPrimaries(true);
    struct Case {
        const char* name;
        bool fromHost;
        std::vector<std::uint8_t> body;
    };
    const Case cases[] = {
        {"host, empty body", true, {}},
        {"host, one block", true, {0x41, 0x02, 'O', 'K'}},
        {"host, three blocks", true, BinaryItem(600)},
        {"equipment, empty body", false, {}},
        {"equipment, three blocks", false, BinaryItem(600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Peer& from = c.fromHost ? host_ : equipment_;
        Peer& to = c.fromHost ? equipment_ : host_;
        const std::int64_t sys = from.Send(kS1F1W, c.body);
        ASSERT_GE(sys, 0);
        EXPECT_EQ(sys >> 16, c.fromHost ? 0x11 : 0x22);
        Got primary;
        ASSERT_TRUE(to.WaitFor(
            [&](const Got& g) { return g.req == 0 && g.xid == static_cast<std::uint32_t>(sys); },
            &primary));
        EXPECT_EQ(primary.sf, kS1F1W);
        EXPECT_EQ(primary.did, 1);
        EXPECT_EQ(primary.body, c.body);
        Got reply;
        ASSERT_TRUE(from.WaitFor(
            [&](const Got& g) {
                return g.req == 0 && g.sf == kS1F2 && g.xid == static_cast<std::uint32_t>(sys);
            },
            &reply));
        EXPECT_EQ(reply.body, c.body);
    }
    ASSERT_TRUE(host_.WaitAnswers(2));
    ASSERT_TRUE(equipment_.WaitAnswers(3));
    for (const auto rc : host_.AnswerResults()) EXPECT_GE(rc, 0);
    for (const auto rc : equipment_.AnswerResults()) EXPECT_GE(rc, 0);
}

TEST_P(Secs1Pair, ControlRequestsDoNothing) {
    for (const int mode : {0x100, 0x200, 0x800, 0x900}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(host_.Control(mode), 0);
    }
    EXPECT_EQ(QXSCommGetStatus(&host_.block()), 3);
    EXPECT_GE(host_.Send(0x0103, {}), 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, Secs1Pair, ::testing::Values(Line::kPty, Line::kTcp),
                         [](const auto& p) {
                             return std::string(p.param == Line::kPty ? "Pty" : "Tcp");
                         });

// A send whose result is still outstanding (the far end never answers ENQ)
// ends at the next poll once the application sets fbrk1 to 2. Without the
// flag the engine's own result, retry over (-989), would come after T2.
TEST(Secs1Break, BreakFlagEndsAWaitingSend) {
    auto far = PtyPair::Open();  // nobody reads the master side
    ASSERT_TRUE(far.has_value());
    TempDir dir;
    const std::string ini =
        dir.Write("e2e.ini", "[HOST]\nSECSMODE=0x20\nDEVID=1\nSDEVICE=" + far->slave_path() +
                                 "\nTRCDIR=" + dir.path() + "\nQUEDIR=" + dir.path() + "\n" +
                                 kShortTimers + "XRETRY=0\nT3=30\n");
    Peer host;
    ASSERT_EQ(host.Open(ini, "HOST"), 0);
    std::thread breaker([&] {
        // Once its ENQ is on the line the send waits for EOT.
        pollfd ready{far->master(), POLLIN, 0};
        (void)::poll(&ready, 1, 10000);
        host.block().fbrk1 = 2;
    });
    const std::int64_t rc = host.Send(kS1F1W, {});
    breaker.join();
    EXPECT_EQ(rc, -238);
    host.block().fbrk1 = 0;
}

}  // namespace
}  // namespace qx::test
