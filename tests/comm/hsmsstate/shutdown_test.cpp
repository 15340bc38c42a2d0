/*
 * Exercises TCPShutdown on a connected link, an unconnected link and a listening link. Concurrent
 * callers must close the socket once and leave the link and per-device states at zero. A blocked
 * TCPRead must be woken with a negative result. The optional wait after closing must run without
 * holding the shutdown lock, so that a connection installed meanwhile keeps its state. Trace lines
 * containing SHUTDOWN or TERMINATE count the calls that did real work, while the per-call lines
 * count every call made.
 */
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <barrier>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "comm/hsmsframe/hsms_frame.h"
#include "comm/hsmsstate/hsms_state.h"
#include "tests/support/engine_block/engine_block.h"
#include "util/base/lock.h"
#include "util/base/result.h"

namespace qx {
namespace {

using test::EngineBlock;
using test::EngineOptions;

// Counts lines that contain the text anywhere, so a line is counted once however often the text
// appears in it.
int CountLines(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.find(text) != std::string::npos;
    }));
}

TEST(TcpShutdown, ConcurrentCallersCloseOnce) {
    EngineOptions o;
    o.secsmode = 0x8001;
    o.devids = {1, 2};
    EngineBlock e(o);
    acb& a = e.a();
    e.ConnectPeer();
    ContHSMSSetupDStat(a, kSelected);

    constexpr int kThreads = 6;
    // The barrier releases all six threads together, so their TCPShutdown calls overlap as closely
    // as the scheduler allows.
    std::barrier start(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            start.arrive_and_wait();
            TCPShutdown(a, 0, 0);
        });
    }
    for (auto& t : threads) t.join();

    EXPECT_EQ(a.fshut.load(), 1);
    EXPECT_EQ(a.net.fd.load(), 0);
    EXPECT_EQ(a.xstat.load(), 0);
    EXPECT_EQ(a.sstat.load(), 0);
    for (std::size_t i = 0; i < a.devst.size(); ++i) {
        EXPECT_EQ(a.devst[i].load(), 0);
        EXPECT_EQ(a.devss[i].load(), 0);
    }
    // Only one caller performs the close and logs SHUTDOWN, yet every caller's entry line is
    // logged.
    EXPECT_EQ(CountLines(e.Lines('t'), "SHUTDOWN"), 1);
    EXPECT_EQ(CountLines(e.Lines('p'), "TCPShutdown(acb,0,"), kThreads);
    EXPECT_TRUE(e.PeerRead(1, 2000).empty()) << "the peer sees the connection end";
}

TEST(TcpShutdown, WakesABlockedReader) {
    EngineBlock e;
    e.ConnectPeer();
    auto reader = std::async(std::launch::async, [&] {
        SecsHeader h;
        std::vector<std::uint8_t> body(100);
        return TCPRead(e.a(), h, body, 100, 0);
    });
    // Timing out after 50 ms shows the reader is really blocked before the shutdown starts, so the
    // later return is caused by the shutdown.
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    TCPShutdown(e.a(), 0, 0);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_LT(reader.get(), 0);
}

TEST(TcpShutdown, WithoutSocketOnlyResetsStates) {
    EngineBlock e;
    ContHSMSSetupDStat(e.a(), kConnected);
    TCPShutdown(e.a(), 0, 0);
    EXPECT_EQ(e.a().xstat.load(), 0);
    EXPECT_EQ(CountLines(e.Lines('t'), "SHUTDOWN"), 0);
    TCPShutdown(e.a(), 0, 0);  // fshut is set: nothing happens
    EXPECT_EQ(CountLines(e.Lines('p'), "TCPShutdown(acb,0,"), 2);
}

TEST(TcpShutdown, ListenerModeClosesTheListeningSockets) {
    EngineBlock e;
    const int port = 0;
    ASSERT_EQ(QXNListen(&e.a().net.ccb, kNetIPv4, "127.0.0.1", 1, 1, &port), 0);
    ASSERT_GT(e.a().net.ccb.count, 0);
    // A second argument of 1 also closes the listening sockets. The repeat call then finds none
    // left and logs no further TERMINATE.
    TCPShutdown(e.a(), 1, 0);
    EXPECT_EQ(e.a().net.ccb.count, 0);
    EXPECT_EQ(CountLines(e.Lines('t'), "TERMINATE"), 1);
    TCPShutdown(e.a(), 1, 0);
    EXPECT_EQ(CountLines(e.Lines('t'), "TERMINATE"), 1);
}

// The wait after closing runs without the shutdown lock: a thread that needs
// the lock meanwhile (an accept installing a new connection) gets it at once,
// and a connection installed during the wait keeps its states.
TEST(TcpShutdown, TheWaitLeavesTheShutdownLockFree) {
    constexpr int kWaitMs = 3000;
    for (const bool install : {false, true}) {
        SCOPED_TRACE(install ? "a connection installed during the wait" : "lock taken and left");
        EngineBlock e;
        acb& a = e.a();
        e.ConnectPeer();
        ContHSMSSetupDStat(a, kSelected);
        auto shutdown = std::async(std::launch::async, [&] { TCPShutdown(a, 0, kWaitMs); });
        // The link's wake-up is signalled as the socket closes, before the wait.
        pollfd p{a.net.wake.Fd(), POLLIN, 0};
        // A ready wake-up descriptor shows the socket has already been closed, so the lock attempt
        // below falls inside the wait that follows.
        ASSERT_EQ(::poll(&p, 1, 10000), 1);
        int state_seen = -1;
        {
            LockGuard hold(a.shutlock.get());
            ASSERT_TRUE(hold.Held());
            // Reading kSelected here shows the states are reset only after the wait, not before
            // it.
            state_seen = a.xstat.load();
            if (install) {
                // This round clears fshut and sets kConnected as an accept would. The shutdown's
                // later reset must then leave this new state in place.
                a.fshut.store(0);
                ContHSMSSetupDStat(a, kConnected);
            }
        }
        shutdown.get();
        EXPECT_EQ(state_seen, kSelected) << "the lock was held across the wait";
        EXPECT_EQ(a.xstat.load(), install ? kConnected : kNotConnected);
        EXPECT_EQ(CountLines(e.Lines('t'), "SHUTDOWN"), 1);
    }
}

}  // namespace
}  // namespace qx
