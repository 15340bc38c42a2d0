// A whole control engine on an active HSMS link against a scripted peer.
#include <gtest/gtest.h>

#include "tests/comm/engine/engine_fixture.h"
#include "tests/support/hsms_peer/hsms_peer.h"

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

}  // namespace
}  // namespace qx::test
