// A whole control engine on an active HSMS link against a scripted peer.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "tests/comm/engine/engine_fixture.h"
#include "tests/support/hsms_peer/hsms_peer.h"
#include "util/base/clock.h"

namespace qx::test {
namespace {

constexpr milliseconds kLimit{5000};

class HsmsEngineTest : public ::testing::Test {
  protected:
    void Start(const std::string& extra) {
        const int port = peer_.Listen();
        ASSERT_GT(port, 0);
        ini_ = dir_.path() + "/engine.ini";
        WriteFile(ini_, EngineIni(dir_.path(),
                                  "SECSMODE=0x41\nHOST=127.0.0.1\nPORT=" + std::to_string(port) +
                                      "\nT5=2\nT6=2\n" + extra));
        run_ = std::make_unique<EngineRun>(ini_, "SECS");

        QdtHead connect;
        connect.req = kReqConnect;
        ASSERT_GT(PutRequest(run_->queues().qs, connect), 0);
        ASSERT_TRUE(peer_.Accept(static_cast<int>(kLimit.count())));
        ExpectEvent(kEvtConnected);

        QdtHead select;
        select.req = kReqSelect;
        ASSERT_GT(PutRequest(run_->queues().qs, select), 0);
        const auto req = peer_.Expect();
        ASSERT_TRUE(req.has_value());
        ASSERT_EQ(req->head.SType(), 1);
        ASSERT_TRUE(peer_.Send(ControlHead(2, req->head.device, req->head.SystemBytes(), 0, 0)));
        ExpectEvent(kEvtSelected);
    }

    void ExpectEvent(int req) {
        QueueRecord r;
        ASSERT_TRUE(TakeRecord(run_->queues().qr, r, kLimit));
        ASSERT_EQ(r.head.req, req);
    }

    ScratchDir dir_;
    std::string ini_;
    HsmsPeer peer_;
    std::unique_ptr<EngineRun> run_;
};

TEST_F(HsmsEngineTest, UnexpectedReplyAndTerminateWithOneClosingAnswer) {
    Start("DEVMODE=0x0\n");
    ASSERT_TRUE(peer_.Send(DataHead(1, 1, 2, false, 0x00020001)));
    QueueRecord r;
    ASSERT_TRUE(TakeRecord(run_->queues().qr, r, kLimit));
    EXPECT_EQ(r.head.req, 0);
    EXPECT_EQ(r.head.rtn, -14);
    const auto s9 = peer_.Expect();
    ASSERT_TRUE(s9.has_value());
    EXPECT_EQ(s9->head.Stream(), 9);
    EXPECT_EQ(s9->head.Function(), 7);

    QdtHead separate;
    separate.req = kReqSeparate;
    ASSERT_GT(PutRequest(run_->queues().qs, separate), 0);
    EXPECT_EQ(run_->Stop(), 0);
    int closing = 0;
    for (QueueRecord c; TakeRecord(run_->queues().qc, c, milliseconds(50));) {
        EXPECT_EQ(c.head.req, kEvtClosed);
        ++closing;
    }
    EXPECT_EQ(closing, 1);
}

TEST_F(HsmsEngineTest, LinkTestIsRequestedEveryLinkInterval) {
    Start("LINKINT=1\n");
    const auto lt = peer_.Expect(4000);
    ASSERT_TRUE(lt.has_value());
    EXPECT_EQ(lt->head.SType(), 5);
    ASSERT_TRUE(peer_.Send(ControlHead(6, 0xFFFF, lt->head.SystemBytes())));
    EXPECT_EQ(run_->Stop(), 0);
}

// Timers strike when they are due, not at the next whole second: a link test
// every LINKINT = 1 s (it went out every 2 s), and T3 = 2 s expiring about
// 2 s after the write. The primary leaves shortly after a second boundary,
// where counting in whole seconds showed most: it expired after about 2.8 s.
TEST_F(HsmsEngineTest, TimersStrikeWhenDue) {
    Start("LINKINT=1\nT3=2\n");
    using Clock = std::chrono::steady_clock;
    Clock::time_point seen[2];
    for (auto& at : seen) {
        const auto lt = peer_.Expect(4000);
        ASSERT_TRUE(lt.has_value());
        ASSERT_EQ(lt->head.SType(), 5);
        at = Clock::now();
        ASSERT_TRUE(peer_.Send(ControlHead(6, 0xFFFF, lt->head.SystemBytes())));
    }
    EXPECT_GE(seen[1] - seen[0], milliseconds(900));
    EXPECT_LT(seen[1] - seen[0], milliseconds(1500)) << "link test interval";

    const auto past_second = MonotonicMs() % 1000;
    // Start the primary early in a second of the engine clock, so the T3 check
    // below is not shifted by a whole second of its timer tick.
    if (past_second < 100 || past_second > 300) {
        std::this_thread::sleep_for(milliseconds((1100 - past_second) % 1000));
    }
    QdtHead primary;
    primary.req = kReqData;
    primary.header = DataHead(1, 1, 1, true, 0x00010077);
    const std::uint8_t body[3] = {0x21, 0x01, 0x05};
    ASSERT_GT(PutRequest(run_->queues().qs, primary, body), 0);
    std::optional<PeerFrame> out;
    while ((out = peer_.Expect(4000)) && out->head.SType() == 5) {
        ASSERT_TRUE(peer_.Send(ControlHead(6, 0xFFFF, out->head.SystemBytes())));
    }
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->head.function, 1);
    const auto written = Clock::now();
    QueueRecord r;
    do {
        ASSERT_TRUE(TakeRecord(run_->queues().qr, r, kLimit));
    } while (r.head.req != kEvtT3Timeout);
    const auto took = Clock::now() - written;
    EXPECT_GE(took, milliseconds(1900));
    EXPECT_LT(took, milliseconds(2400)) << "T3 of 2 s";
    EXPECT_EQ(run_->Stop(), 0);
}

}  // namespace
}  // namespace qx::test
