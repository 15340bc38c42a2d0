// A send reported as failed is never written afterwards, and every send
// result reaches only the send it belongs to: an HSMS host against a scripted
// equipment on loopback. The host's send loop is held busy through its send
// gate (as a long write to a slow peer holds it), so that a queued message
// outlives its sender's T3.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "comm/block/send_gate.h"
#include "queue/store/queue.h"
#include "tests/support/comm_pair/comm_pair.h"
#include "tests/support/hsms_peer/hsms_peer.h"
#include "tests/support/wait/wait.h"

namespace qx::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kS1F1W = 0x8101;
constexpr int kS1F3 = 0x0103;
constexpr int kNoSendResultCode = -238;
constexpr int kWrongStateCode = -42;

class HsmsGivenUp : public ::testing::Test {
  protected:
    // The host selected with the equipment; T3 of the host in seconds.
    void Start(int t3, const std::string& extra = "") {
        const int port = equipment_.Listen();
        ASSERT_GT(port, 0);
        const std::string ini = dir_.Write(
            "host.ini", "[SECSCOMMON]\nTRCDIR=" + dir_.path() + "\nQUEDIR=" + dir_.path() + "\n" +
                            kShortTimers + "[HOST]\nSECSMODE=0x41\nHOST=127.0.0.1\nPORT=" +
                            std::to_string(port) + "\nDEVID=1\nT3=" + std::to_string(t3) + "\n" +
                            extra);
        ASSERT_EQ(host_.Open(ini, "HOST"), 0);
        std::thread select([&] {
            if (!equipment_.Accept()) return;
            const auto req = equipment_.Expect();
            if (!req || req->head.SType() != 1) return;
            (void)equipment_.Send(ControlHead(2, req->head.device, req->head.SystemBytes()));
        });
        const bool selected = ConnectAndSelect(host_);
        select.join();
        ASSERT_TRUE(selected);
    }

    // The next data message the equipment receives (control messages skipped).
    std::optional<PeerFrame> NextData() {
        for (;;) {
            auto frame = equipment_.Expect(5000);
            if (!frame || frame->head.SType() == 0) return frame;
        }
    }

    // A primary that waits in the send queue while the send loop is busy,
    // until its sender gives up at T3.
    void GiveUpAtT3() {
        SendGate::Hold busy(host_.block().sendgate);
        const auto start = Clock::now();
        EXPECT_EQ(host_.Send(kS1F1W, {}), kNoSendResultCode);
        EXPECT_GE(Clock::now() - start, milliseconds(900));
    }

    TempDir dir_;
    HsmsPeer equipment_;
    Peer host_;
};

TEST_F(HsmsGivenUp, MessageGivenUpAtT3IsNeverWritten) {
    ASSERT_NO_FATAL_FAILURE(Start(1));
    GiveUpAtT3();
    // The loop is free again; the next message goes out, and it is the first.
    EXPECT_GE(host_.Send(kS1F3, {}), 0);
    const auto first = NextData();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->head.Function(), 3) << "the message given up at T3 was written after all";
}

TEST_F(HsmsGivenUp, LateResultIsNotTakenByTheNextSend) {
    ASSERT_NO_FATAL_FAILURE(Start(1));
    acb& a = host_.block();
    GiveUpAtT3();
    // Once the send loop has taken the given-up record, it holds the gate
    // until it is done with it (and any result of it is posted).
    ASSERT_TRUE(PollUntil([&] { return QXQUnread(&a.qs) == 0; }, milliseconds(5000)));
    { SendGate::Hold done(a.sendgate); }

    // The equipment ends the session: the next message fails in the engine.
    ASSERT_TRUE(equipment_.Send(ControlHead(9, 0xFFFF, 0x00000077)));
    ASSERT_TRUE(host_.WaitState(0));
    const SecsHeader given = DataHead(1, 1, 3, false, 0x00010077);
    std::uint8_t head[10];
    std::memcpy(head, &given, sizeof head);
    EXPECT_EQ(host_.Send(kS1F3, {}, -1, kSendGivenHeader, 0, head), kWrongStateCode)
        << "the send took the late result of the one given up before it";
}

// A send that does not wait leaves no result behind for the next one: here
// it fails in the engine (the transaction table is full) while the next
// message goes out.
TEST_F(HsmsGivenUp, NoWaitSendLeavesNoResultForTheNextSend) {
    ASSERT_NO_FATAL_FAILURE(Start(5, "XTRANX=1\n"));
    ASSERT_GE(host_.Send(kS1F1W, {}), 0);  // unanswered: its transaction fills the table
    ASSERT_GE(host_.Send(kS1F1W, {}, -1, kSendNoWait), 0);
    EXPECT_GE(host_.Send(kS1F3, {}), 0) << "the send took the result of the no-wait send";
    // On the wire: the first S1F1, then S1F3 (the second S1F1 was refused).
    for (const int function : {1, 3}) {
        const auto frame = NextData();
        ASSERT_TRUE(frame.has_value());
        EXPECT_EQ(frame->head.Function(), function);
    }
}

}  // namespace
}  // namespace qx::test
