/*
 * Checks that SignalBridge turns SIGTERM, SIGINT and SIGHUP into one TerminationRequested on the
 * window thread. Before each bridge is made, Disposition sets a counting handler or SIG_IGN, and
 * it restores the old disposition afterwards. The counter then shows whether a signal ever reached
 * the handler that was there before the bridge. The cases cover one delivery per ending, one
 * installed bridge at a time, signals absorbed after a request, and ignores that were inherited.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <vector>

#include "frontend/app/signal_bridge.h"
#include "tests/frontend/app/frontend_support.h"

namespace qx::ui {
namespace {

using test::WaitUntil;

// Atomic because a signal handler changes it while the test reads it.
std::atomic<int> gPreviousCalls{0};
extern "C" void CountingHandler(int) {
    gPreviousCalls.fetch_add(1);
}

// Sets a disposition for one test and puts the old one back.
class Disposition {
  public:
    Disposition(int signo, void (*handler)(int)) : signo_(signo) {
        struct sigaction action = {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        ::sigaction(signo_, &action, &old_);
    }
    ~Disposition() { ::sigaction(signo_, &old_, nullptr); }
    Disposition(const Disposition&) = delete;
    Disposition& operator=(const Disposition&) = delete;

  private:
    int signo_;
    // Holds the disposition that was in force before the constructor ran; the destructor puts it
    // back.
    struct sigaction old_ = {};
};

TEST(SignalBridge, EachSignalArrivesOnTheWindowThreadOnce) {
    test::EnsureApp();
    for (const int signo : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signo);
        // A counting handler stands in for the default action while no bridge exists.
        Disposition keep(signo, &CountingHandler);
        auto bridge = std::make_unique<SignalBridge>();
        ASSERT_TRUE(bridge->Installed());
        EXPECT_TRUE(bridge->Handles(signo));
        std::vector<int> seen;
        QObject::connect(bridge.get(), &SignalBridge::TerminationRequested,
                         [&](int s) { seen.push_back(s); });
        const int before = gPreviousCalls.load();
        ASSERT_EQ(::raise(signo), 0);
        // The bridge has already recorded a request, so this repeated signal must not add a second
        // entry to seen.
        ASSERT_EQ(::raise(signo), 0);  // a second signal while ending adds nothing
        EXPECT_TRUE(WaitUntil([&] { return !seen.empty(); }, 5000));
        // A different signal is raised too, and seen must still hold only the first one. After one
        // request, no further signal is reported.
        ASSERT_EQ(::raise(SIGTERM == signo ? SIGINT : SIGTERM), 0);
        // The predicate is always false, so this only serves events for 100 ms, giving any late
        // delivery time to show.
        WaitUntil([] { return false; }, 100);
        EXPECT_EQ(seen, std::vector<int>{signo});
        EXPECT_EQ(gPreviousCalls.load(), before);  // the old handler was not called
        // The program is ending: after the bridge, the signal is still absorbed.
        bridge.reset();
        ASSERT_EQ(::raise(signo), 0);
        EXPECT_EQ(gPreviousCalls.load(), before);
    }
}

TEST(SignalBridge, PreviousHandlersComeBackAndOnlyOneBridgeInstalls) {
    test::EnsureApp();
    Disposition keep(SIGTERM, &CountingHandler);
    {
        SignalBridge bridge;
        ASSERT_TRUE(bridge.Installed());
        // While the first bridge is installed, a second one installs nothing and handles no
        // signal.
        SignalBridge second;
        EXPECT_FALSE(second.Installed());
        EXPECT_FALSE(second.Handles(SIGTERM));
    }
    const int before = gPreviousCalls.load();
    // The first bridge went without a request, so SIGTERM reaches the earlier handler again and
    // the count rises by exactly one.
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(gPreviousCalls.load(), before + 1);
    // With the first one gone, a new bridge installs again.
    SignalBridge again;
    EXPECT_TRUE(again.Installed());
}

TEST(SignalBridge, SignalAfterTheEventLoopStillCountsAsARequest) {
    test::EnsureApp();
    Disposition keep(SIGTERM, &CountingHandler);
    const int before = gPreviousCalls.load();
    {
        SignalBridge bridge;
        ASSERT_TRUE(bridge.Installed());
        // No event loop runs here, so TerminationRequested is never delivered. The later raise
        // still must not reach the old handler.
        ASSERT_EQ(::raise(SIGTERM), 0);  // no event is served before the bridge goes
    }
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_EQ(gPreviousCalls.load(), before);
}

TEST(SignalBridge, InheritedIgnoreOfInteractiveSignalsIsKept) {
    test::EnsureApp();
    struct Case {
        int signo;
        bool handled;
    };
    // With SIG_IGN inherited, SIGHUP and SIGINT are left ignored and not handled, while SIGTERM is
    // taken over anyway.
    const Case cases[] = {{SIGHUP, false}, {SIGINT, false}, {SIGTERM, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signo);
        Disposition ignore(c.signo, SIG_IGN);
        SignalBridge bridge;
        ASSERT_TRUE(bridge.Installed());
        EXPECT_EQ(bridge.Handles(c.signo), c.handled);
        int seen = 0;
        QObject::connect(&bridge, &SignalBridge::TerminationRequested, [&](int) { ++seen; });
        ASSERT_EQ(::raise(c.signo), 0);
        if (c.handled) {
            EXPECT_TRUE(WaitUntil([&] { return seen == 1; }, 5000));
        } else {
            WaitUntil([] { return false; }, 100);
            EXPECT_EQ(seen, 0);
        }
    }
}

}  // namespace
}  // namespace qx::ui
