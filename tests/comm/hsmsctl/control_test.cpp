// Control procedures against a scripted peer: select, deselect, link test,
// separate, in single- and multi-session mode, passive and active.
#include <gtest/gtest.h>

#include <string>

#include "comm/block/modes.h"
#include "comm/qdt/qdt.h"
#include "tests/support/hsms_peer/hsms_peer.h"
#include "tests/support/hsms_runner/hsms_runner.h"
#include "util/base/lock.h"

namespace qx::test {
namespace {

// Session id used by the control messages here; Passive::Select checks that each Select.rsp echoes
// back the session it was sent with.
constexpr std::uint16_t kAll = 0xFFFF;

// Reads the open-transaction count under proclock, the lock the engine holds while it changes xtx,
// so the test never sees a half-made update.
int OpenTransactions(acb& a) {
    LockGuard hold(a.proclock.get());
    return a.xtx;
}

// A passive engine with a peer connected to it (event 91 seen).
struct Passive {
    // Each step waits for the one before it: Port is read only after Start, and the state check
    // runs only after the connect event has arrived. The optional tune adjusts the engine block
    // before the link exists.
    explicit Passive(const EngineOptions& o = {}, const std::function<void(acb&)>& tune = {})
        : run(o, tune) {
        run.Start();
        const int port = run.Port();
        EXPECT_NE(port, 0);
        EXPECT_TRUE(peer.Connect(port));
        EXPECT_TRUE(run.EventOf(kEvtConnected));
        EXPECT_TRUE(run.WaitState(kConnected));
    }
    // Peer selects; returns the Select.rsp status.
    int Select(std::uint16_t session = kAll, std::uint32_t sys = 0x100) {
        EXPECT_TRUE(peer.Send(ControlHead(1, session, sys)));
        auto rsp = peer.Expect();
        if (!rsp) return -1;
        EXPECT_EQ(rsp->head.SType(), 2);
        EXPECT_EQ(rsp->head.SystemBytes(), sys);
        EXPECT_EQ(rsp->head.device, session);
        return rsp->head.function;
    }
    HsmsRunner run;
    HsmsPeer peer;
};

// The first select is answered 0 and posts a selected event. A second one with new system bytes is
// answered 1, and the state stays selected.
TEST(HsmsControl, PassiveSelectAndSecondSelect) {
    Passive p;
    EXPECT_EQ(p.Select(), 0);
    auto ev = p.run.EventOf(kEvtSelected);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->head.rtn, 0);
    EXPECT_TRUE(p.run.WaitState(kSelected));

    EXPECT_EQ(p.Select(kAll, 0x101), 1);
    EXPECT_EQ(p.run.a().xstat.load(), kSelected);
    EXPECT_FALSE(p.run.Event(200)) << "a second select posts nothing";
}

// A Deselect answered 0 drops the link back to connected, so a repeated Deselect finds nothing to
// end and is answered 1.
TEST(HsmsControl, PeerDeselectWhileSelected) {
    Passive p;
    ASSERT_EQ(p.Select(), 0);
    ASSERT_TRUE(p.run.WaitState(kSelected));
    ASSERT_TRUE(p.peer.Send(ControlHead(3, kAll, 0x200)));
    auto rsp = p.peer.Expect();
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->head.SType(), 4);
    EXPECT_EQ(rsp->head.function, 0);
    EXPECT_EQ(rsp->head.SystemBytes(), 0x200u);
    EXPECT_TRUE(p.run.EventOf(kEvtDeselected));
    EXPECT_TRUE(p.run.WaitState(kConnected));

    // Not selected any more: the next Deselect.req is answered "not established".
    ASSERT_TRUE(p.peer.Send(ControlHead(3, kAll, 0x201)));
    rsp = p.peer.Expect();
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->head.function, 1);
}

// A peer may act the moment it reads a response: data right after Select.rsp
// status 0 is delivered (not refused with Reject.req reason 4), and a
// Select.req right after Deselect.rsp is answered 0 (not "already active").
// The windows are short, so the cycle runs many times.
TEST(HsmsControl, PeerActsRightAfterSelectAndDeselectResponses) {
    Passive p;
    // Cycles 0 to 499 each send data and then deselect. The extra pass with i == kCycles only
    // selects and checks the last data, so there are 501 selects and 500 data messages.
    constexpr std::uint32_t kCycles = 500;
    for (std::uint32_t i = 0; i <= kCycles; ++i) {
        SCOPED_TRACE("cycle " + std::to_string(i));
        // Each message kind has its own system-byte range, 0x1000, 0x2000 and 0x3000 plus i, so an
        // answer or event left over from another cycle fails the echo checks.
        ASSERT_EQ(p.Select(kAll, 0x1000 + i), 0);
        // The previous cycle's data, looked at only now so that nothing
        // delays the Select.req above after the Deselect.rsp.
        if (i > 0) {
            auto ev = p.run.EventOf(kEvtData);
            ASSERT_TRUE(ev);
            // For i = 4 this expects 0x2003, the data sent in cycle 3.
            EXPECT_EQ(ev->head.header.SystemBytes(), 0x2000 + i - 1);
        }
        if (i == kCycles) break;
        // The data carries no W-bit, so no reply is due. The Deselect.req follows at once, and if
        // the data were refused, a Reject.req would reach the peer ahead of the Deselect.rsp.
        ASSERT_TRUE(p.peer.Send(DataHead(1, 1, 1, false, 0x2000 + i)));
        ASSERT_TRUE(p.peer.Send(ControlHead(3, kAll, 0x3000 + i)));
        auto rsp = p.peer.Expect();
        ASSERT_TRUE(rsp);
        ASSERT_EQ(rsp->head.SType(), 4) << "the data was refused (Reject.req)";
        ASSERT_EQ(rsp->head.function, 0);
    }
}

// In single-session mode a Separate.req ends the whole connection: the disconnect event carries
// rtn 1 and the peer sees its socket closed. Compare the per-device separate in
// MultiSessionPerDevice, which keeps the socket.
TEST(HsmsControl, PeerSeparateEndsSingleSession) {
    Passive p;
    ASSERT_EQ(p.Select(), 0);
    ASSERT_TRUE(p.peer.Send(ControlHead(9, kAll, 0x300)));
    auto ev = p.run.EventOf(kEvtDisconnected);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->head.rtn, 1);
    EXPECT_TRUE(p.peer.WaitClosed());
    EXPECT_TRUE(p.run.WaitState(kNotConnected));
}

TEST(HsmsControl, LinktestBothWaysWithControlBit7) {
    // With kControlBit7 set, the engine's own Linktest.req carries 0x80 in the stream byte, as
    // checked below.
    Passive p({}, [](acb& a) {
        a.EditSettings([&](AcbSettings& cfg) { cfg.secsmode |= secsmode::kControlBit7; });
    });
    ASSERT_TRUE(p.run.Request(kReqLinktestReq));
    auto req = p.peer.Expect();
    ASSERT_TRUE(req);
    EXPECT_EQ(req->head.SType(), 5);
    EXPECT_EQ(req->head.stream, 0x80);
    EXPECT_EQ(req->head.device, kAll);
    EXPECT_EQ(req->head.source, 0x7FFF);
    // The request's result comes back with rtn 0 before any Linktest.rsp. The transaction stays
    // open until the peer answers with the same system bytes.
    auto result = p.run.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->head.rtn, 0);
    EXPECT_EQ(OpenTransactions(p.run.a()), 1) << "the link test waits for its response";
    // This answer closes the engine's link test. The peer's own Linktest.req that follows must
    // then be answered too.
    ASSERT_TRUE(p.peer.Send(ControlHead(6, kAll, req->head.SystemBytes())));

    // The peer's Linktest.req is answered in any state.
    ASSERT_TRUE(p.peer.Send(ControlHead(5, kAll, 0x400)));
    auto rsp = p.peer.Expect();
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->head.SType(), 6);
    EXPECT_EQ(rsp->head.SystemBytes(), 0x400u);
    EXPECT_EQ(rsp->head.stream, 0) << "responses carry no W-bit";
}

// An active engine connected to a scripted passive peer.
struct Active {
    // Members are built in declaration order: peer starts listening and listen_port is set before
    // run is constructed, so the port the lambda copies into the block is the peer's. The caller's
    // tune runs last and can override the mode or port.
    explicit Active(const std::function<void(acb&)>& tune = {})
        : run({}, [&](acb& a) {
              a.EditSettings([&](AcbSettings& cfg) { cfg.secsmode |= secsmode::kActive; });
              a.port = listen_port;
              if (tune) tune(a);
          }) {}
    // The engine connects only on request. The result is awaited after the peer accepts, and the
    // connected event must follow.
    void Connect() {
        run.Start();
        ASSERT_TRUE(run.Request(kReqConnect));
        ASSERT_TRUE(peer.Accept());
        auto result = run.Result();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->head.rtn, 0);
        ASSERT_TRUE(run.EventOf(kEvtConnected));
    }
    HsmsPeer peer;
    int listen_port = peer.Listen();
    HsmsRunner run;
};

// Each case uses a fresh engine. Status 0 ends in selected with a selected event; status 2 returns
// the link to connected with no event. Both close the select transaction.
TEST(HsmsControl, ActiveSelectOutcomes) {
    struct Case {
        const char* name;
        int status;
        int state;
        bool event;
    } cases[] = {{"established", 0, kSelected, true}, {"not ready", 2, kConnected, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Active act;
        act.Connect();
        ASSERT_TRUE(act.run.Request(kReqSelect, 1, DataHead(1, 0, 0, false, 0)));
        auto req = act.peer.Expect();
        ASSERT_TRUE(req);
        EXPECT_EQ(req->head.SType(), 1);
        EXPECT_EQ(req->head.device, kAll);
        auto result = act.run.Result();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->head.rtn, 0);
        // Although the request already returned 0, the link sits in kSelecting until a Select.rsp
        // arrives.
        EXPECT_EQ(act.run.a().xstat.load(), kSelecting);

        // The Select.rsp echoes the request's system bytes and carries the case's status in its
        // last argument.
        ASSERT_TRUE(act.peer.Send(ControlHead(2, kAll, req->head.SystemBytes(), 0, c.status)));
        EXPECT_TRUE(act.run.WaitState(c.state));
        if (c.event) {
            auto ev = act.run.EventOf(kEvtSelected);
            ASSERT_TRUE(ev);
            EXPECT_EQ(ev->head.rtn, 0);
        } else {
            EXPECT_FALSE(act.run.Event(200));
        }
        EXPECT_EQ(OpenTransactions(act.run.a()), 0) << "the response closed the transaction";
    }
}

// Once the link is selected, a further select request is refused locally: the result names
// kReqSelect with rtn -42, and nothing reaches the peer.
TEST(HsmsControl, SelectRequestWhileSelectedIsWrongState) {
    Active act;
    act.Connect();
    ASSERT_TRUE(act.run.Request(kReqSelect));
    auto req = act.peer.Expect();
    ASSERT_TRUE(req);
    ASSERT_TRUE(act.run.Result());
    ASSERT_TRUE(act.peer.Send(ControlHead(2, kAll, req->head.SystemBytes())));
    ASSERT_TRUE(act.run.WaitState(kSelected));

    ASSERT_TRUE(act.run.Request(kReqSelect));
    auto result = act.run.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->head.req, kReqSelect);
    EXPECT_EQ(result->head.rtn, -42);
    EXPECT_TRUE(act.peer.Silent(200));
}

TEST(HsmsControl, MultiSessionPerDevice) {
    EngineOptions o;
    // Devices 1 and 2 are defined. DeviceState indexes 0 and 1 refer to them in that order, as the
    // checks below show.
    o.secsmode = 0x1 | secsmode::kMultiSession;
    o.devids = {1, 2};
    Passive p(o);
    EXPECT_EQ(p.Select(1, 0x10), 0);
    ASSERT_TRUE(p.run.EventOf(kEvtSelected));
    EXPECT_EQ(p.run.DeviceState(0), kSelected);
    EXPECT_EQ(p.run.DeviceState(1), kConnected);
    // xstat follows the devices. It stays selected after device 1 is deselected while device 2
    // remains selected, and drops to connected once device 2 is separated as well.
    EXPECT_EQ(p.run.a().xstat.load(), kSelected);

    // Device 3 is not in devids, so its select gets status 4 and changes no state.
    EXPECT_EQ(p.Select(3, 0x11), 4) << "unknown device";
    EXPECT_EQ(p.Select(2, 0x12), 0);
    ASSERT_TRUE(p.run.EventOf(kEvtSelected));

    // Deselect device 1 only.
    ASSERT_TRUE(p.peer.Send(ControlHead(3, 1, 0x13)));
    auto rsp = p.peer.Expect();
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp->head.function, 0);
    ASSERT_TRUE(p.run.EventOf(kEvtDeselected));
    EXPECT_EQ(p.run.DeviceState(0), kConnected);
    EXPECT_EQ(p.run.DeviceState(1), kSelected);
    EXPECT_EQ(p.run.a().xstat.load(), kSelected);

    // Separate device 2: the connection stays.
    ASSERT_TRUE(p.peer.Send(ControlHead(9, 2, 0x14)));
    // Separating a single device posts a separated event rather than a disconnect. The link test
    // answered afterwards shows the socket is still up.
    auto ev = p.run.EventOf(kEvtSeparated);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->head.rtn, 0);
    EXPECT_EQ(p.run.DeviceState(1), kConnected);
    EXPECT_EQ(p.run.a().xstat.load(), kConnected);
    ASSERT_TRUE(p.peer.Send(ControlHead(5, kAll, 0x15)));
    auto lt = p.peer.Expect();
    ASSERT_TRUE(lt);
    EXPECT_EQ(lt->head.SType(), 6);
}

TEST(HsmsControl, SelectResponseOnPassiveSideIsIgnored) {
    Passive p;
    // Not selecting: an unsolicited Select.rsp is out of sequence, nothing is sent.
    ASSERT_TRUE(p.peer.Send(ControlHead(2, kAll, 0x50)));
    EXPECT_TRUE(p.peer.Silent(200));
    EXPECT_EQ(p.run.a().xstat.load(), kConnected);
}

}  // namespace
}  // namespace qx::test
