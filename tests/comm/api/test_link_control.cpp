// The calls through which an application acts on its block without its
// layout: abort of a waiting send, reset, process lock, auto-connect view,
// the current settings and the listening port.
#include <chrono>
#include <memory>
#include <thread>

#include "comm/api/device_view.h"
#include "comm/api/link_settings.h"
#include "comm/api/link_status.h"
#include "comm/api/process_lock.h"
#include "comm/api/qxscomm.h"
#include "comm/block/acb.h"
#include "comm/block/link_state.h"
#include "tests/comm/api/api_fixture.h"

namespace qx::test {
namespace {

using LinkControlTest = ApiTest;

constexpr std::uint8_t kBody[3] = {0x21, 0x01, 0x00};

TEST_F(LinkControlTest, AbortSendEndsASendWaitingForItsResult) {
    WriteIni("T3=45\n");
    ASSERT_EQ(Open(), 0);
    engine_.SetSilent(true);
    std::thread breaker([&] {
        (void)engine_.WaitRequests(1);
        EXPECT_EQ(QXSCommAbortSend(a_.get()), 0);
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(QXSCommSendEx(a_.get(), 0, 1, 0x0102, 1, kBody, 3, nullptr, nullptr), kNoSendResult);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
    breaker.join();
    EXPECT_EQ(a_->fbrk1.load(), 2);  // the break flag the engine's send side also reads
    engine_.SetSilent(false);
    a_->fbrk1.store(0);
    EXPECT_EQ(QXSCommAbortSend(nullptr), kInvalid);
}

// The view the library zeroes whenever the link state is set to 0.
TEST_F(LinkControlTest, DeviceViewIsSwappedAndZeroedWhenTheLinkDrops) {
    WriteIni("SECSMODE=0x8001\nDEVID=1,2\n");
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(QXSCommSwapDevView(a_.get(), 0, 1), kUnknownDevice);  // none allocated
    ASSERT_EQ(QXSCommSetDevViews(a_.get(), 2), 0);
    EXPECT_EQ(QXSCommSwapDevView(a_.get(), 0, kSelected), 0);
    EXPECT_EQ(QXSCommSwapDevView(a_.get(), 0, kConnected), kSelected);
    EXPECT_EQ(QXSCommSwapDevView(a_.get(), 1, kDeselecting), 0);
    EXPECT_EQ(QXSCommSwapDevView(a_.get(), 2, 1), kUnknownDevice);
    SetLinkState(*a_, kSelected);
    EXPECT_EQ(QXSCommSwapDevView(a_.get(), 0, kConnected), kConnected);
    SetLinkState(*a_, kNotConnected);
    EXPECT_EQ(QXSCommSwapDevView(a_.get(), 0, kConnected), 0);
    EXPECT_EQ(QXSCommSwapDevView(a_.get(), 1, kConnected), 0);
    ASSERT_EQ(QXSCommSetDevViews(a_.get(), 0), 0);
    EXPECT_EQ(QXSCommSwapDevView(a_.get(), 0, 1), kUnknownDevice);
    EXPECT_EQ(QXSCommSetDevViews(a_.get(), -1), kInvalid);
    EXPECT_EQ(QXSCommSetDevViews(nullptr, 1), kInvalid);
    EXPECT_EQ(QXSCommSwapDevView(nullptr, 0, 1), kInvalid);
}

// The lock exists from the open to the close and is not re-entrant.
TEST_F(LinkControlTest, ProcessLockOnlyWhileOpen) {
    EXPECT_EQ(QXSCommLockProcess(a_.get()), kNotOpen);
    ASSERT_EQ(Open(), 0);
    {
        ProcessLockHold outer(a_.get());
        EXPECT_TRUE(outer.Held());
        ProcessLockHold inner(a_.get());
        EXPECT_FALSE(inner.Held());
    }
    EXPECT_EQ(QXSCommLockProcess(a_.get()), 0);
    EXPECT_EQ(QXSCommLockProcess(a_.get()), kFailed);
    EXPECT_EQ(QXSCommUnlockProcess(a_.get()), 0);
    ASSERT_EQ(QXSCommClose(a_.get(), 0), 0);
    EXPECT_EQ(QXSCommLockProcess(a_.get()), kNotOpen);
    EXPECT_EQ(QXSCommLockProcess(nullptr), kInvalid);
    EXPECT_EQ(QXSCommUnlockProcess(nullptr), kInvalid);
}

TEST_F(LinkControlTest, ReadersOfLengthSettingsAndPort) {
    WriteIni("SECSMODE=0x11\nPORT=0\n");
    ASSERT_EQ(Open(), 0);
    a_->xlen = 12;
    EXPECT_EQ(QXSCommGetMsgLength(a_.get()), 12);

    std::shared_ptr<const AcbSettings> before;
    ASSERT_EQ(QXSCommGetCurrentSettings(a_.get(), &before), 0);
    ASSERT_TRUE(before);
    EXPECT_EQ(before->secsmode, 0x11u);
    // A reload publishes a new set; the one taken stays as it was.
    a_->EditSettings([](AcbSettings& cfg) { cfg.trcttype = 0x08; });
    std::shared_ptr<const AcbSettings> after;
    ASSERT_EQ(QXSCommGetCurrentSettings(a_.get(), &after), 0);
    EXPECT_EQ(after->trcttype, 0x08u);
    EXPECT_NE(before->trcttype, 0x08u);

    LinkStatus status;
    ASSERT_EQ(QXSCommGetLinkStatus(a_.get(), &status), 0);
    EXPECT_EQ(status.listen_port, 0);
    PublishListenPort(*a_, 40123);
    ASSERT_EQ(QXSCommGetLinkStatus(a_.get(), &status), 0);
    EXPECT_EQ(status.listen_port, 40123);

    EXPECT_EQ(QXSCommGetMsgLength(nullptr), kInvalid);
    EXPECT_EQ(QXSCommGetCurrentSettings(nullptr, &after), kInvalid);
    EXPECT_EQ(QXSCommGetCurrentSettings(a_.get(), nullptr), kInvalid);
}

// A block is cleared only while it is not open.
TEST_F(LinkControlTest, ResetBlockRefusesAnOpenBlock) {
    ASSERT_EQ(Open(), 0);
    EXPECT_EQ(QXSCommResetBlock(a_.get()), kAlreadyOpen);
    EXPECT_EQ(QXSCommGetStatus(a_.get()), kNotConnected);
    ASSERT_EQ(QXSCommClose(a_.get(), 0), 0);
    a_->xerr = kNotReady;  // as a failed open leaves it
    a_->port = 5000;
    EXPECT_EQ(QXSCommResetBlock(a_.get()), 0);
    EXPECT_EQ(QXSCommGetErrorCode(a_.get()), 0);
    EXPECT_EQ(a_->port, 0);
    EXPECT_EQ(QXSCommResetBlock(nullptr), kInvalid);
}

}  // namespace
}  // namespace qx::test
