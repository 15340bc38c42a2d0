// Connection establishment on the passive side: a second peer refused,
// held (0x1000) or replacing the first (0x100), the slots for held
// connections, a stop while waiting, and a port shared by two blocks.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <memory>

#include "comm/block/modes.h"
#include "comm/qdt/qdt.h"
#include "tests/support/hsms_peer/hsms_peer.h"
#include "tests/support/hsms_runner/hsms_runner.h"

namespace qx::test {
namespace {

// The session ID carried by every control message in these tests.
constexpr std::uint16_t kAll = 0xFFFF;

// A passive engine whose first peer is connected and selected.
struct Selected {
    // Runs a passive engine with extra secsmode bits and T7 (10 unless given); the first peer
    // connects and sends Select.req (SType 1, system bytes 1), and the engine must reach
    // kSelected. EXPECT is used because gtest's ASSERT macros cannot appear in a constructor.
    explicit Selected(std::uint32_t extra_mode, int t7 = 10)
        : run({}, [&](acb& a) {
              a.EditSettings([&](AcbSettings& cfg) {
                  cfg.secsmode |= extra_mode;
                  cfg.t7 = t7;
              });
          }) {
        run.Start();
        port = run.Port();
        EXPECT_TRUE(first.Connect(port));
        EXPECT_TRUE(run.EventOf(kEvtConnected));
        EXPECT_TRUE(first.Send(ControlHead(1, kAll, 1)));
        EXPECT_TRUE(first.Expect());
        EXPECT_TRUE(run.WaitState(kSelected));
    }
    // The first peer's link still answers a link test.
    bool FirstAlive() {
        if (!first.Send(ControlHead(5, kAll, 0x900))) return false;
        auto rsp = first.Expect();
        return rsp && rsp->head.SType() == 6;
    }
    HsmsRunner run;
    int port = 0;
    HsmsPeer first;
};

// With no extra mode bits the second connection is closed, while the first keeps answering and the
// engine stays selected.
TEST(HsmsConnect, SecondPeerIsClosedAtOnce) {
    Selected s(0);
    HsmsPeer second;
    ASSERT_TRUE(second.Connect(s.port));
    EXPECT_TRUE(second.WaitClosed(3000));
    EXPECT_TRUE(s.FirstAlive());
    EXPECT_EQ(s.run.a().xstat.load(), kSelected);
}

// The S1F1 W goes out and its result is taken before the second peer is refused; the first peer's
// S1F2 with the same system bytes must still be matched.
TEST(HsmsConnect, RefusedPeerLeavesOpenTransactionsAlone) {
    Selected s(0);
    const std::uint8_t body[3] = {0x21, 0x01, 0x05};
    ASSERT_TRUE(s.run.Request(kReqData, 1, DataHead(1, 1, 1, true, 0x80), body));
    auto primary = s.first.Expect();
    ASSERT_TRUE(primary);
    ASSERT_TRUE(s.run.Result());
    HsmsPeer second;
    ASSERT_TRUE(second.Connect(s.port));
    ASSERT_TRUE(second.WaitClosed(3000));
    // The reply still finds its transaction: no S9F7, delivered with rtn 0.
    ASSERT_TRUE(s.first.Send(DataHead(1, 1, 2, false, primary->head.SystemBytes()), body));
    auto reply = s.run.EventOf(kEvtData);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->head.rtn, 0);
    EXPECT_TRUE(s.first.Silent(200));
}

// With kHoldRefused the second connection stays open: Select.req gets Select.rsp with status 3,
// and a data message gets Reject.req (SType 7) with reason 4 and the rejected SType 0 in the
// stream byte. Separate.req (SType 9) then closes it.
TEST(HsmsConnect, HeldPeerLearnsWhy) {
    Selected s(secsmode::kHoldRefused);
    HsmsPeer second;
    ASSERT_TRUE(second.Connect(s.port));
    ASSERT_TRUE(second.Send(ControlHead(1, kAll, 0x21)));
    auto rsp = second.Expect();
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->head.SType(), 2);
    EXPECT_EQ(rsp->head.function, 3) << "connect exhaust";
    EXPECT_EQ(rsp->head.SystemBytes(), 0x21u);

    ASSERT_TRUE(second.Send(DataHead(1, 1, 1, true, 0x22)));
    auto rej = second.Expect();
    ASSERT_TRUE(rej);
    EXPECT_EQ(rej->head.SType(), 7);
    EXPECT_EQ(rej->head.function, 4);
    EXPECT_EQ(rej->head.stream, 0);

    ASSERT_TRUE(second.Send(ControlHead(9, kAll, 0x23)));
    EXPECT_TRUE(second.WaitClosed(3000));
    EXPECT_TRUE(s.FirstAlive());
}

// With T7 of 1 the held peer hears nothing, then is closed once T7 runs out, well inside the 5000
// ms wait.
TEST(HsmsConnect, HeldPeerIsClosedAfterT7) {
    Selected s(secsmode::kHoldRefused, 1);
    HsmsPeer second;
    ASSERT_TRUE(second.Connect(s.port));
    EXPECT_TRUE(second.Silent(300));
    EXPECT_TRUE(second.WaitClosed(5000));
}

// Eight connections, each proven held by a Reject.req answer to its Linktest.req, fill the slots;
// the ninth is closed, and all eight still answer Select.req with status 3.
TEST(HsmsConnect, NinthRefusalIsClosedWithoutDisturbingTheSlots) {
    Selected s(secsmode::kHoldRefused);
    std::array<std::unique_ptr<HsmsPeer>, 8> held;
    for (std::size_t i = 0; i < held.size(); ++i) {
        held[i] = std::make_unique<HsmsPeer>();
        ASSERT_TRUE(held[i]->Connect(s.port));
        // The answer shows that the connection is held by a slot.
        ASSERT_TRUE(held[i]->Send(ControlHead(5, kAll, static_cast<std::uint32_t>(0x30 + i))));
        auto rej = held[i]->Expect();
        ASSERT_TRUE(rej) << i;
        EXPECT_EQ(rej->head.SType(), 7);
    }
    HsmsPeer ninth;
    ASSERT_TRUE(ninth.Connect(s.port));
    EXPECT_TRUE(ninth.WaitClosed(3000));
    for (std::size_t i = 0; i < held.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(held[i]->Send(ControlHead(1, kAll, static_cast<std::uint32_t>(0x40 + i))));
        auto rsp = held[i]->Expect();
        ASSERT_TRUE(rsp);
        EXPECT_EQ(rsp->head.function, 3);
    }
    EXPECT_TRUE(s.FirstAlive());
}

// With kReplaceConnection the new peer takes over: one Disconnected event, the first socket
// closed, then Connected, and the new peer's Select.req gets status 0.
TEST(HsmsConnect, ReplacementTakesOver) {
    Selected s(secsmode::kReplaceConnection);
    HsmsPeer second;
    ASSERT_TRUE(second.Connect(s.port));
    auto ended = s.run.EventOf(kEvtDisconnected);
    ASSERT_TRUE(ended);
    EXPECT_TRUE(s.first.WaitClosed());
    auto next = s.run.Event();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->head.req, kEvtConnected) << "exactly one end event for the replaced link";
    ASSERT_TRUE(second.Send(ControlHead(1, kAll, 0x51)));
    auto rsp = second.Expect();
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->head.function, 0);
    EXPECT_TRUE(s.run.WaitState(kSelected));
    ASSERT_TRUE(s.run.EventOf(kEvtSelected));
}

// A closed peer gives Disconnected with rtn -108 and kNotConnected, after which a new peer is
// accepted and selected.
TEST(HsmsConnect, PeerCloseThenReconnect) {
    Selected s(0);
    s.first.Close();
    auto ended = s.run.EventOf(kEvtDisconnected);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->head.rtn, -108);
    ASSERT_TRUE(s.run.WaitState(kNotConnected));
    HsmsPeer again;
    ASSERT_TRUE(again.Connect(s.port));
    ASSERT_TRUE(s.run.EventOf(kEvtConnected));
    ASSERT_TRUE(again.Send(ControlHead(1, kAll, 0x61)));
    auto rsp = again.Expect();
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->head.function, 0);
}

// Stop while still listening must end within 3 s, leaving sexec 0 and fexit set.
TEST(HsmsConnect, StopWhileWaitingEndsPromptly) {
    HsmsRunner run;
    run.Start();
    ASSERT_NE(run.Port(), 0);
    const auto start = std::chrono::steady_clock::now();
    run.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(run.a().sexec.load(), 0);
    EXPECT_NE(run.a().fexit.load(), 0);
}

// The port is already taken by the holder's listener, so the engine's listen fails and its first
// event is a data record with a negative rtn.
TEST(HsmsConnect, ListeningFailureIsReported) {
    HsmsPeer holder;
    const int busy = holder.Listen();
    ASSERT_NE(busy, 0);
    HsmsRunner run({}, [&](acb& a) {
        a.port = busy;
        a.EditSettings([&](AcbSettings& cfg) { cfg.t7 = 1; });
    });
    run.Start();
    auto ev = run.Event(5000);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->head.req, kEvtData);
    EXPECT_LT(ev->head.rtn, 0);
}

// Two engines share one port with kSharedListener: the first takes p1, the second takes a later
// connection once it has joined, and a third finds no free block and is closed. The listener stays
// kConnected because p1 never sends Select.req.
TEST(HsmsConnect, SharedPortHandsConnectionsToFreeBlocks) {
    const std::uint32_t shared = secsmode::kSharedListener;
    HsmsRunner listener(
        {}, [&](acb& a) { a.EditSettings([&](AcbSettings& cfg) { cfg.secsmode |= shared; }); });
    listener.Start();
    const int port = listener.Port();
    ASSERT_NE(port, 0);
    HsmsRunner other({}, [&](acb& a) {
        a.EditSettings([&](AcbSettings& cfg) { cfg.secsmode |= shared; });
        a.port = port;
    });
    other.Start();

    HsmsPeer p1;
    ASSERT_TRUE(p1.Connect(port));
    ASSERT_TRUE(listener.EventOf(kEvtConnected));
    // The second block joins the shared port on its own thread; until it has,
    // a new connection finds no free block and is closed. Retry until it is taken.
    std::unique_ptr<HsmsPeer> p2;
    bool taken = false;
    for (int attempt = 0; attempt < 20 && !taken; ++attempt) {
        p2 = std::make_unique<HsmsPeer>();
        ASSERT_TRUE(p2->Connect(port));
        taken = other.EventOf(kEvtConnected, 250).has_value();
    }
    ASSERT_TRUE(taken);
    ASSERT_TRUE(p2->Send(ControlHead(1, kAll, 0x71)));
    auto rsp = p2->Expect();
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->head.function, 0);
    EXPECT_TRUE(other.WaitState(kSelected));
    EXPECT_EQ(listener.a().xstat.load(), kConnected);

    HsmsPeer p3;
    ASSERT_TRUE(p3.Connect(port));
    EXPECT_TRUE(p3.WaitClosed(3000)) << "no free block for a third connection";

    other.Stop();
    listener.Stop();
}

}  // namespace
}  // namespace qx::test
