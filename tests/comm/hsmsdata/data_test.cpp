// Data messages and the receive and send loops against a scripted peer:
// checks of received messages, unexpected replies, rejects, T3, T7, TORECV
// and the active connect with T5.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "comm/block/modes.h"
#include "comm/hsmsframe/hsms_frame.h"
#include "comm/qdt/qdt.h"
#include "comm/transact/transact.h"
#include "tests/support/hsms_peer/hsms_peer.h"
#include "tests/support/hsms_runner/hsms_runner.h"
#include "tests/support/wait/wait.h"
#include "util/base/lock.h"
#include "util/base/result.h"

namespace qx::test {
namespace {

// Session id for control messages; Link::Select sends its Select.req with it.
constexpr std::uint16_t kAll = 0xFFFF;
const std::vector<std::uint8_t> kBody = {0x21, 0x01, 0x07};  // binary item, one byte

// Starts a passive engine and connects the peer. Select then brings the link to selected with
// system bytes 0x1, asserting the status, the event and the state in turn.
struct Link {
    explicit Link(const std::function<void(acb&)>& tune = {}) : run({}, tune) {
        run.Start();
        const int port = run.Port();
        EXPECT_NE(port, 0);
        EXPECT_TRUE(peer.Connect(port));
        EXPECT_TRUE(run.EventOf(kEvtConnected));
        EXPECT_TRUE(run.WaitState(kConnected));
    }
    void Select() {
        ASSERT_TRUE(peer.Send(ControlHead(1, kAll, 0x1)));
        auto rsp = peer.Expect();
        ASSERT_TRUE(rsp);
        ASSERT_EQ(rsp->head.function, 0);
        ASSERT_TRUE(run.EventOf(kEvtSelected));
        ASSERT_TRUE(run.WaitState(kSelected));
    }
    HsmsRunner run;
    HsmsPeer peer;
};

// Matches on a substring, so a line only has to contain the text.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(text) != std::string::npos; });
}

// Waits until a line of the trace file of the given kind holds the text.
bool EventuallyHasLine(const HsmsRunner& run, char kind, const std::string& text) {
    // Rereads the trace on each poll for up to five seconds, because the engine may write the line
    // after the test has already seen the event.
    return PollUntil([&] { return HasLine(run.Lines(kind), text); }, std::chrono::seconds(5));
}

// Data before select is refused with Reject.req reason 4. The stream byte carries the rejected
// SType, 0 for data, and the device and system bytes echo the message.
TEST(HsmsData, DataWhileOnlyConnectedIsRejected) {
    Link l;
    ASSERT_TRUE(l.peer.Send(DataHead(1, 1, 1, true, 0x55), kBody));
    auto rej = l.peer.Expect();
    ASSERT_TRUE(rej);
    EXPECT_EQ(rej->head.SType(), 7);
    EXPECT_EQ(rej->head.function, 4) << "reason: not selected";
    EXPECT_EQ(rej->head.stream, 0) << "the rejected SType";
    EXPECT_EQ(rej->head.device, 1);
    EXPECT_EQ(rej->head.SystemBytes(), 0x55u);
    EXPECT_FALSE(l.run.Event(200)) << "the application sees nothing";
}

TEST(HsmsData, UnexpectedReply) {
    struct Case {
        const char* name;
        std::uint32_t devmode;
        // Each case sends a function 2 reply without W-bit and with system bytes 0x77, which
        // matches no open transaction. The reply is always delivered with rtn -14; devmode then
        // decides what, if anything, goes back to the peer.
        int answer_stype;  // -1: nothing goes out
    } cases[] = {{"S9F7", 0, 0},
                 {"reject reason 3", devmode::kNoS9F7, 7},
                 {"silent", devmode::kNoS9F7 | devmode::kNoReject, -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link l([&](acb& a) { a.EditSettings([&](AcbSettings& cfg) { cfg.devmode = c.devmode; }); });
        l.Select();
        const SecsHeader reply = DataHead(1, 1, 2, false, 0x77);
        ASSERT_TRUE(l.peer.Send(reply, kBody));
        auto ev = l.run.EventOf(kEvtData);
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->head.rtn, -14);
        EXPECT_EQ(ev->body, kBody);
        if (c.answer_stype < 0) {
            EXPECT_TRUE(l.peer.Silent(200));
            continue;
        }
        auto out = l.peer.Expect();
        ASSERT_TRUE(out);
        EXPECT_EQ(out->head.SType(), c.answer_stype);
        if (c.answer_stype == 0) {
            EXPECT_EQ(out->head.Stream(), 9);
            EXPECT_EQ(out->head.function, 7);
            // The 12 bytes are two bytes ahead of the 10-byte header of the offending message.
            // That header is decoded to confirm it names the reply: system bytes 0x77, function 2.
            ASSERT_EQ(out->body.size(), 12u);
            const SecsHeader named =
                HeaderFromWireHsms(std::span<const std::uint8_t, 10>(out->body.data() + 2, 10));
            EXPECT_EQ(named.SystemBytes(), 0x77u);
            EXPECT_EQ(named.function, 2);
        } else {
            // Reject.req reason 3, echoing the reply's system bytes.
            EXPECT_EQ(out->head.function, 3);
            EXPECT_EQ(out->head.SystemBytes(), 0x77u);
        }
    }
}

// Device 7 is not defined. The engine answers S9F1 to that device but still passes the message up,
// marked rtn -19.
TEST(HsmsData, UnknownDeviceGetsS9F1AndIsDelivered) {
    Link l;
    l.Select();
    ASSERT_TRUE(l.peer.Send(DataHead(7, 1, 1, true, 0x88), kBody));
    auto s9 = l.peer.Expect();
    ASSERT_TRUE(s9);
    EXPECT_EQ(s9->head.Stream(), 9);
    EXPECT_EQ(s9->head.function, 1);
    EXPECT_EQ(s9->head.device, 7);
    auto ev = l.run.EventOf(kEvtData);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->head.rtn, -19);
    EXPECT_EQ(ev->body, kBody);
    // The error line is written after the record is queued: wait for it.
    EXPECT_TRUE(EventuallyHasLine(l.run, 'e', "Undefined device id"));
}

TEST(HsmsData, SelectedDataReachesTheApplication) {
    Link l;
    l.Select();
    ASSERT_TRUE(l.peer.Send(DataHead(1, 1, 1, true, 0x99), kBody));
    auto ev = l.run.EventOf(kEvtData);
    ASSERT_TRUE(ev);
    EXPECT_EQ(ev->head.rtn, 0);
    // len is the body length, 3 for kBody.
    EXPECT_EQ(ev->head.len, 3);
    EXPECT_EQ(ev->head.header.SystemBytes(), 0x99u);
    EXPECT_EQ(ev->body, kBody);
}

TEST(HsmsData, PTypeOtherThanZeroIsRejectedAndLinkStays) {
    Link l;
    l.Select();
    SecsHeader h = DataHead(1, 1, 1, false, 0x66);
    // byte4 is the PType field. 1 is not the SECS-II PType 0, so the frame is refused with reason
    // 2 and the PType is returned in the stream byte.
    h.byte4 = 1;
    const std::uint8_t one[1] = {0x42};
    ASSERT_TRUE(l.peer.Send(h, one));
    auto rej = l.peer.Expect();
    ASSERT_TRUE(rej);
    EXPECT_EQ(rej->head.SType(), 7);
    EXPECT_EQ(rej->head.function, 2);
    EXPECT_EQ(rej->head.stream, 1) << "the rejected PType";
    // The link test answer and the unchanged selected state show that the refusal left the link
    // intact.
    ASSERT_TRUE(l.peer.Send(ControlHead(5, kAll, 0x67)));
    auto lt = l.peer.Expect();
    ASSERT_TRUE(lt);
    EXPECT_EQ(lt->head.SType(), 6);
    EXPECT_EQ(l.run.a().xstat.load(), kSelected);
}

TEST(HsmsData, UnknownSTypeIsRejected) {
    Link l;
    // The engine does not handle SType 8. Reject.req reason 1 returns it in the stream byte, and
    // this works even before select.
    ASSERT_TRUE(l.peer.Send(ControlHead(8, kAll, 0x68)));
    auto rej = l.peer.Expect();
    ASSERT_TRUE(rej);
    EXPECT_EQ(rej->head.SType(), 7);
    EXPECT_EQ(rej->head.function, 1);
    EXPECT_EQ(rej->head.stream, 8);
}

TEST(HsmsData, SendWhileNotSelectedFails) {
    Link l;
    // Sending data before select is refused locally with rtn -42, and nothing goes on the wire.
    ASSERT_TRUE(l.run.Request(kReqData, 1, DataHead(1, 1, 1, true, 0x10), kBody));
    auto result = l.run.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->head.rtn, -42);
    EXPECT_TRUE(l.peer.Silent(200));
}

TEST(HsmsData, T3StartsWhenTheWriteEnds) {
    Link l;
    l.Select();
    // The open transaction's start must fall between this tick and the moment of the check: not
    // before the request, and never in the future.
    const std::int64_t before = TickMs();
    ASSERT_TRUE(l.run.Request(kReqData, 1, DataHead(1, 1, 1, true, 0x10), kBody));
    auto out = l.peer.Expect();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->body, kBody);
    auto result = l.run.Result();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->head.rtn, 0);
    {
        acb& a = l.run.a();
        LockGuard hold(a.proclock.get());
        ASSERT_EQ(a.xtx, 1);
        EXPECT_GE(a.txtab[0].start, before);
        EXPECT_LE(a.txtab[0].start, TickMs()) << "not parked in the future";
    }
    // A reply with the request's system bytes matches the open transaction. It arrives with rtn 0,
    // unlike the -14 of an unmatched reply, and xtx drops back to 0.
    ASSERT_TRUE(l.peer.Send(DataHead(1, 1, 2, false, out->head.SystemBytes()), kBody));
    auto reply = l.run.EventOf(kEvtData);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->head.rtn, 0);
    LockGuard hold(l.run.a().proclock.get());
    EXPECT_EQ(l.run.a().xtx, 0);
}

// With t7 and torecv both 1, an unselected link ends at T7 with rtn -987 and a selected but silent
// one at TORECV with rtn -990. Either way the next event is a disconnect with the same rtn, and
// the socket closes.
TEST(HsmsData, SilenceTimers) {
    struct Case {
        const char* name;
        bool select;
        int event;
        int rtn;
    } cases[] = {{"T7 without select", false, kEvtT7Timeout, -987},
                 {"TORECV while selected", true, kEvtRecvTimeout, -990}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link l([](acb& a) {
            a.EditSettings([&](AcbSettings& cfg) {
                cfg.t7 = 1;
                cfg.torecv = 1;
            });
        });
        if (c.select) l.Select();
        auto ev = l.run.EventOf(c.event, 5000);
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->head.rtn, c.rtn);
        auto end = l.run.Event();
        ASSERT_TRUE(end);
        EXPECT_EQ(end->head.req, kEvtDisconnected);
        EXPECT_EQ(end->head.rtn, c.rtn);
        EXPECT_TRUE(l.peer.WaitClosed());
    }
}

// A peer that stops sending inside a frame loses the connection after T8,
// wherever the frame stops: in the length field, in the header or in the body.
TEST(HsmsData, StallInsideAFrameEndsTheConnectionAfterT8) {
    // 17 bytes in all: cut 1 stops inside the length field, 4 right after it, 13 inside the header
    // and 15 inside the body.
    const auto frame = WireFrame(DataHead(1, 1, 3, true, 0x77), kBody);  // 4 + 10 + 3 bytes
    for (const std::size_t cut :
         {std::size_t{1}, std::size_t{4}, std::size_t{13}, std::size_t{15}}) {
        SCOPED_TRACE("bytes sent: " + std::to_string(cut));
        Link l([](acb& a) { a.EditSettings([&](AcbSettings& cfg) { cfg.t8 = 1; }); });
        l.Select();
        ASSERT_TRUE(l.peer.SendRaw(std::span(frame).first(cut)));
        const auto start = std::chrono::steady_clock::now();
        // With t8 = 1 the timeout may not come before about 900 ms. It carries rtn -988 and closes
        // the socket.
        auto ev = l.run.EventOf(kEvtT8Timeout, 5000);
        ASSERT_TRUE(ev);
        EXPECT_EQ(ev->head.rtn, -988);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
        EXPECT_TRUE(l.peer.WaitClosed());
    }
}

// A peer that never selects but keeps bytes coming still loses the
// connection at T7, counted from the connection: one byte every 400 ms,
// either of a stream of link tests or of the body of a frame that announces
// 100 000 bytes. (Reading such a stream to its end took 5.6 s, or forever.)
TEST(HsmsData, T7EndsAnUnselectedConnectionWhileBytesTrickleIn) {
    // Eight header-only Linktest.req frames of 14 bytes each, 112 bytes in all, which would take
    // about 45 s to send at one byte per 400 ms.
    std::vector<std::uint8_t> linktests;
    for (std::uint32_t i = 1; i <= 8; ++i) {
        const auto f = WireFrame(ControlHead(5, kAll, i));
        linktests.insert(linktests.end(), f.begin(), f.end());
    }
    auto huge = WireFrame(DataHead(1, 1, 3, false, 0x66));
    huge[1] = 0x01;  // length 0x0001860A: 100 000 body bytes
    huge[2] = 0x86;
    huge[3] = 0x0A;
    // Only 64 body bytes follow the 14-byte frame. That is 78 bytes, about 31 s of trickling, well
    // past T7, and the announced length is never reached.
    huge.resize(huge.size() + 64, 0x21);
    struct Case {
        const char* name;
        const std::vector<std::uint8_t>* bytes;
    } cases[] = {{"frame prefixes", &linktests}, {"a long body", &huge}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link l([](acb& a) {
            a.EditSettings([&](AcbSettings& cfg) {
                cfg.t7 = 1;
                // T8 is 3, so the 400 ms gaps never trip it; only T7 can end the link within the
                // 3.5 s wait below.
                cfg.t8 = 3;
            });
        });
        std::mutex mu;
        std::condition_variable cv;
        bool stop = false;
        // The thread holds mu except inside wait_for. wait_for both paces the bytes and returns
        // early once stop is set; a failed send also ends the thread.
        std::thread trickle([&] {
            std::unique_lock lock(mu);
            for (const std::uint8_t byte : *c.bytes) {
                if (!l.peer.SendRaw(std::span(&byte, 1))) return;
                if (cv.wait_for(lock, std::chrono::milliseconds(400), [&] { return stop; })) return;
            }
        });
        // Both events are taken before stop is set and the thread is joined. All assertions come
        // after the join, so an early return never leaves a joinable thread to be destroyed.
        auto ev = l.run.EventOf(kEvtT7Timeout, 3500);
        auto end = l.run.Event();
        {
            std::lock_guard lock(mu);
            stop = true;
        }
        cv.notify_all();
        trickle.join();
        ASSERT_TRUE(ev) << "T7 held off by the bytes";
        EXPECT_EQ(ev->head.rtn, -987);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->head.req, kEvtDisconnected);
        EXPECT_TRUE(l.peer.WaitClosed());
    }
}

// A length field below 10 leaves no frame boundary: the connection ends and
// the application hears of it like of any lost connection (length 6 used to
// yield -4, the code of a stop, and no word at all).
TEST(HsmsData, LengthBelowTenEndsTheConnectionWithNotice) {
    // The length goes into the last of the four big-endian length bytes. The other three are
    // already 0 because a header-only frame has length 10.
    for (const std::uint8_t length : {0, 3, 6, 9}) {
        SCOPED_TRACE(static_cast<int>(length));
        Link l;
        l.Select();
        auto bytes = WireFrame(DataHead(1, 1, 1, false, 0x44));
        bytes[3] = length;
        ASSERT_TRUE(l.peer.SendRaw(bytes));
        auto end = l.run.EventOf(kEvtDisconnected, 5000);
        ASSERT_TRUE(end);
        // Every bad length ends the connection with kFrameBadLength in the disconnect event, and
        // the link falls to not connected.
        EXPECT_EQ(end->head.rtn, kFrameBadLength);
        EXPECT_TRUE(l.peer.WaitClosed());
        EXPECT_TRUE(l.run.WaitState(kNotConnected));
    }
}

// A peer that stops reading cannot hold a write forever: with the socket
// full, T8 without progress or the message's own T3 ends it, and so does the
// application's abort; the connection then ends (the stream lost its frame
// boundary) and is reported like any lost connection. Meanwhile the other
// direction keeps flowing.
TEST(HsmsData, WriteToAPeerThatStopsReadingEnds) {
    constexpr int kBig = 24 * 1024 * 1024;  // more than both socket buffers hold
    struct Case {
        const char* name;
        int t8;
        int t3;
        bool abort;
        int rtn;
        int min_ms;
    } cases[] = {{"T8 without progress", 1, 45, false, kT8Timeout, 900},
                 {"T3 of the message", 30, 1, false, kT3Timeout, 900},
                 {"application abort", 30, 45, true, kFrameAborted, 0}};
    const std::vector<std::uint8_t> big(kBig, 0x5A);
    // With t8 = 1 the stuck write ends with kT8Timeout after at least 900 ms, and with t3 = 1 it
    // ends with kT3Timeout. AbortWrites ends it with kFrameAborted at any time. In each case the
    // other timer is set far above the waits.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Link l([&](acb& a) {
            a.EditSettings([&](AcbSettings& cfg) {
                cfg.t8 = c.t8;
                cfg.t3 = c.t3;
            });
            // Raised above kBig so that the 24 MiB message is accepted for sending.
            a.xmsgsize = kBig + 16;
        });
        l.Select();
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(l.run.Request(kReqData, 1, DataHead(1, 6, 11, true, 0x90), big));
        // No result within 300 ms shows the write is blocked on the full socket.
        ASSERT_FALSE(l.run.Result(300)) << "the write should be stuck";
        ASSERT_TRUE(l.peer.Send(DataHead(1, 1, 1, false, 0x91), kBody));
        EXPECT_TRUE(l.run.EventOf(kEvtData, 3000)) << "the other direction flows";
        // AbortWrites is called from the test thread while the write is blocked on another thread.
        if (c.abort) l.run.a().sendgate.AbortWrites();
        auto result = l.run.Result(5000);
        const auto took = std::chrono::steady_clock::now() - start;
        ASSERT_TRUE(result) << "the write never ended";
        EXPECT_EQ(result->head.rtn, c.rtn);
        EXPECT_GE(took, std::chrono::milliseconds(c.min_ms));
        auto end = l.run.EventOf(kEvtDisconnected, 3000);
        ASSERT_TRUE(end);
        EXPECT_EQ(end->head.rtn, c.rtn);
        EXPECT_TRUE(l.run.WaitState(kNotConnected));
    }
}

TEST(HsmsData, ActiveConnectGivesUpAfterT5) {
    // The probe listens and is destroyed at the end of the block, leaving a port number with no
    // listener, so each connect attempt fails.
    int closed_port = 0;
    {
        HsmsPeer probe;
        closed_port = probe.Listen();
    }
    ASSERT_NE(closed_port, 0);
    HsmsRunner run({}, [&](acb& a) {
        a.EditSettings([&](AcbSettings& cfg) { cfg.secsmode |= secsmode::kActive; });
        a.port = closed_port;
        // With T5 = 2, attempts repeat until it runs out. The result, rtn -961, therefore comes no
        // sooner than 2 s, and the trace shows at least two CONNECT lines and a CONN_ERR.
        a.EditSettings([&](AcbSettings& cfg) { cfg.t5 = 2; });
    });
    run.Start();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.Request(kReqConnect));
    auto result = run.Result(10000);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->head.rtn, -961);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    const auto lines = run.Lines('t');
    EXPECT_GE(
        std::count_if(lines.begin(), lines.end(),
                      [](const std::string& s) { return s.find("CONNECT ") != std::string::npos; }),
        2)
        << "attempts repeat inside T5";
    EXPECT_TRUE(HasLine(lines, "CONN_ERR"));
    EXPECT_EQ(run.a().xstat.load(), kNotConnected);
}

}  // namespace
}  // namespace qx::test
