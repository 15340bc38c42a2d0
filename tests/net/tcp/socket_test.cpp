/*
 * Tests the socket layer over loopback: connect, accept and exchange in each family, cleanup after
 * refused connects and failed listens, receive and accept time limits, wake events, sends to a
 * closed peer, argument errors, and descriptor ownership when blocks are reused or moved. Pair
 * owns a listener and both ends of one connection, and closes all three when it goes out of scope.
 */
#include "net/tcp/socket.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <utility>

#include "net/tcp/wake_event.h"
#include "util/base/result.h"

namespace qx {
namespace {

constexpr int kLong = 10000;  // a limit no passing test waits out

// A listener on a free port and one connection to it, closed on scope exit.
struct Pair {
    ListenBlock lb;
    SocketBlock client;
    SocketBlock server;
    // Ends that a test has already closed only return kNotOpen here, as the double close at 946
    // shows.
    ~Pair() {
        QXNClose(&client);
        QXNClose(&server);
        QXNCloseListener(&lb);
    }
};

std::string LocalPath() {
    // The process id in the name keeps test processes that run at the same time from sharing a
    // socket path.
    return "/tmp/qxn_test_" + std::to_string(getpid()) + ".sock";
}

// Connects flags' family on loopback; fails the test on any error.
void Connect(Pair& p, int flags, const char* host) {
    const int zero = 0;
    // A one-entry port list holding 0 lets the system choose the port, which is then read back
    // from entries[0].port.
    ASSERT_EQ(QXNListen(&p.lb, flags | kNetReuseAddr, host, 0, 1, &zero), kOk);
    const int port = p.lb.entries[0].port;
    // A local socket has no port, so only the IP families must get one above 0.
    if ((flags & kNetFamilyMask) != kNetLocal) {
        ASSERT_GT(port, 0);
    }
    ASSERT_EQ(QXNCreateSocket(&p.client, flags, host), kOk);
    ASSERT_EQ(QXNConnect(&p.client, flags, host, port, kLong), kOk);
    char peer[64] = {};
    int got_port = -1;
    ASSERT_EQ(QXNAccept(&p.lb, kLong, &p.server, peer, sizeof peer, &got_port), kOk);
    // The port that accept reports must equal the listener's port.
    EXPECT_EQ(got_port, port);
    // An sd of 0 means the block holds no socket, as 939 shows, so a live connection is above 0.
    EXPECT_GT(p.server.sd(), 0);
}

bool NoDelay(int sd) {
    int v = 0;
    socklen_t len = sizeof v;
    return getsockopt(sd, IPPROTO_TCP, TCP_NODELAY, &v, &len) == 0 && v != 0;
}

TEST(Socket, ConnectAcceptAndExchangeOnEveryFamily) {
    const std::string path = LocalPath();
    struct Case {
        const char* name;
        int flags;
        std::string host;
        const char* peer;
    };
    const Case cases[] = {
        {"IPv4", kNetIPv4, "127.0.0.1", "127.0.0.1"},
        {"IPv6", kNetIPv6, "::1", "::1"},
        {"local", kNetLocal, path, path.c_str()},
    };
    // Numeric peers make the peer text of the accepted connection an address, so it can be
    // compared exactly.
    QXNSetOption(kNetOptNumericPeer, kNetOptNumericPeer);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair p;
        Connect(p, c.flags, c.host.c_str());
        // ASSERT failures inside Connect return only from the helper, so the test has to check for
        // them here.
        if (HasFatalFailure()) return;
        EXPECT_STREQ(p.server.peer, c.peer);
        EXPECT_EQ(p.client.count, 1);
        if ((c.flags & kNetFamilyMask) != kNetLocal) {
            // Both ends of a TCP connection must have TCP_NODELAY set; local sockets are skipped.
            EXPECT_TRUE(NoDelay(p.client.sd()));
            EXPECT_TRUE(NoDelay(p.server.sd()));
        }
        ASSERT_EQ(QXNSend(&p.client, "hello", 5), 5);
        char buf[16] = {};
        // RecvAll waits for exactly 5 bytes; buf starts zeroed, so it ends as a C string.
        ASSERT_EQ(QXNRecvAll(&p.server, buf, 5, kLong), 5);
        EXPECT_STREQ(buf, "hello");
        ASSERT_EQ(QXNSend(&p.server, "back", 4), 4);
        // Recv returns what has arrived, 4 bytes here, even though the buffer holds 16.
        EXPECT_EQ(QXNRecv(&p.client, buf, sizeof buf, kLong), 4);
    }
    // By this point every Pair is destroyed, and its listener has removed the local path.
    EXPECT_NE(access(path.c_str(), F_OK), 0);  // closing the listener removed its path
}

TEST(Socket, RefusedConnectLeavesNoSocketUnlessAsked) {
    int port = 0;
    {
        ListenBlock lb;
        const int zero = 0;
        ASSERT_EQ(QXNListen(&lb, kNetIPv4, "127.0.0.1", 0, 1, &zero), kOk);
        port = lb.entries[0].port;
        QXNCloseListener(&lb);
    }
    SocketBlock ep;
    ASSERT_EQ(QXNCreateSocket(&ep, kNetIPv4, "127.0.0.1"), kOk);
    // Without kNetKeepOnFail, a failed connect closes the socket, so a second connect on the block
    // gets kNotOpen.
    EXPECT_EQ(QXNConnect(&ep, kNetIPv4, nullptr, port, kLong), kNetConnectFailed);
    EXPECT_EQ(ep.sd(), 0);
    EXPECT_EQ(QXNConnect(&ep, kNetIPv4, nullptr, port, kLong), kNotOpen);

    ASSERT_EQ(QXNCreateSocket(&ep, kNetIPv4, "127.0.0.1"), kOk);
    // With kNetKeepOnFail, the socket survives the failure and must be closed by the caller;
    // closing it a second time gives kNotOpen.
    EXPECT_EQ(QXNConnect(&ep, kNetIPv4 | kNetKeepOnFail, nullptr, port, kLong), kNetConnectFailed);
    EXPECT_GT(ep.sd(), 0);
    EXPECT_EQ(QXNClose(&ep), kOk);
    EXPECT_EQ(QXNClose(&ep), kNotOpen);
}

TEST(Socket, AcceptReportsNothingWithinTheLimit) {
    struct Case {
        const char* name;
        int flags;
        int limit;
    };
    const Case cases[] = {
        {"time limit", kNetIPv4, 50},
        {"non-blocking listener without limit", kNetIPv4 | kNetNonBlocking, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ListenBlock lb;
        const int zero = 0;
        ASSERT_EQ(QXNListen(&lb, c.flags, "127.0.0.1", 0, 1, &zero), kOk);
        SocketBlock ep;
        EXPECT_EQ(QXNAccept(&lb, c.limit, &ep, nullptr, 0, nullptr), kNetAcceptNone);
        // When accept finds no connection, it makes no endpoint.
        EXPECT_EQ(ep.sd(), 0);
        QXNCloseListener(&lb);
    }
}

TEST(Socket, RecvTimesOutThenSeesThePeerClose) {
    Pair p;
    Connect(p, kNetIPv4, "127.0.0.1");
    char buf[8];
    // Nothing was sent, so 50 ms pass and the call gives kTimeLimit; once the client closes, the
    // call gives kPeerClosed.
    EXPECT_EQ(QXNRecv(&p.server, buf, sizeof buf, 50), kTimeLimit);
    QXNClose(&p.client);
    EXPECT_EQ(QXNRecv(&p.server, buf, sizeof buf, kLong), kPeerClosed);
}

TEST(Socket, RecvAllJoinsPieces) {
    Pair p;
    Connect(p, kNetIPv4, "127.0.0.1");
    auto sender = std::async(std::launch::async, [&] {
        int rc = QXNSend(&p.client, "0123", 4);
        // The second piece comes later, so the receiver sees two reads.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Each send returns its byte count, so the two sends together give 10.
        return rc + QXNSend(&p.client, "456789", 6);
    });
    char buf[11] = {};
    EXPECT_EQ(QXNRecvAll(&p.server, buf, 10, kLong), 10);
    EXPECT_STREQ(buf, "0123456789");
    EXPECT_EQ(sender.get(), 10);
}

TEST(Socket, WakeEventEndsReceiveAndAcceptAtOnce) {
    Pair p;
    Connect(p, kNetIPv4, "127.0.0.1");
    WakeEvent wake;
    ASSERT_TRUE(wake.Valid());
    char buf[8];
    auto reader = std::async(std::launch::async,
                             [&] { return QXNRecvAllEx(&p.server, buf, 8, kLong, &wake); });
    // The reader is still waiting after 20 ms, so only the event can end it before kLong.
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    wake.Signal();
    EXPECT_EQ(reader.get(), kTerminate);
    SocketBlock ep;
    // The event stays signalled until it is cleared, so AcceptEx also ends at once instead of
    // waiting out kLong.
    EXPECT_EQ(QXNAcceptEx(&p.lb, kLong, &ep, nullptr, 0, nullptr, &wake), kTerminate);
    wake.Clear();
    EXPECT_FALSE(wake.IsSignalled());
    // After Clear, the event no longer cuts waits short, so RecvEx runs its full 20 ms and times
    // out.
    EXPECT_EQ(QXNRecvEx(&p.server, buf, sizeof buf, 20, &wake), kTimeLimit);
}

TEST(Socket, SendToAClosedPeerFailsWithoutSignal) {
    Pair p;
    Connect(p, kNetIPv4, "127.0.0.1");
    QXNClose(&p.server);
    int rc = 0;
    std::string chunk(4096, 'x');
    // Sending continues, at most 100 chunks of 4096 bytes, until the client's side reports the
    // closed peer as a negative errno.
    for (int i = 0; i < 100 && rc >= 0; ++i) {
        rc = QXNSend(&p.client, chunk.data(), static_cast<int>(chunk.size()));
    }
    EXPECT_TRUE(rc == -EPIPE || rc == -ECONNRESET) << rc;
}

TEST(Socket, FailedListenLeavesNothingOpen) {
    ListenBlock busy;
    const int zero = 0;
    ASSERT_EQ(QXNListen(&busy, kNetIPv4, "127.0.0.1", 0, 1, &zero), kOk);
    ListenBlock free_port;
    ASSERT_EQ(QXNListen(&free_port, kNetIPv4, "127.0.0.1", 0, 1, &zero), kOk);
    // The first port was free and is released again; the second is still held by `busy`.
    const int ports[2] = {free_port.entries[0].port, busy.entries[0].port};
    QXNCloseListener(&free_port);

    ListenBlock lb;
    // The listen fails on the busy port, and it must not keep a socket on the first port it had
    // bound.
    EXPECT_EQ(QXNListen(&lb, kNetIPv4, "127.0.0.1", 4, 2, ports), -EADDRINUSE);
    EXPECT_EQ(lb.count, 0);
    // The first port was released again.
    EXPECT_EQ(QXNListen(&lb, kNetIPv4 | kNetReuseAddr, "127.0.0.1", 4, 1, ports), kOk);
    QXNCloseListener(&lb);
    QXNCloseListener(&busy);
}

TEST(Socket, ArgumentAndStateErrors) {
    SocketBlock none;
    char buf[4];
    EXPECT_EQ(QXNRecv(&none, buf, sizeof buf, 0), kNotOpen);
    EXPECT_EQ(QXNSend(&none, buf, 1), kNotOpen);
    EXPECT_EQ(QXNShutdown(&none, 3), kNotOpen);
    EXPECT_EQ(QXNSetKeepAlive(&none, 1), kNotOpen);
    Pair p;
    Connect(p, kNetIPv4, "127.0.0.1");
    // A zero-length receive buffer is rejected.
    EXPECT_EQ(QXNRecv(&p.server, buf, 0, 0), kInvalid);
    EXPECT_EQ(QXNSetKeepAlive(&p.server, 1), kOk);
    EXPECT_EQ(QXNResolve(kNetIPv4, "127.0.0.1", 0, nullptr, 1, nullptr, nullptr, nullptr, nullptr,
                         nullptr),
              kNotFound);
    EXPECT_EQ(
        QXNResolve(kNetLocal, nullptr, 0, nullptr, 1, nullptr, nullptr, nullptr, nullptr, nullptr),
        kInvalid);
    EXPECT_EQ(QXNResolve(kNetIPv4, "127.0.0.1", 5000, nullptr, 1, nullptr, nullptr, nullptr,
                         nullptr, nullptr),
              5000);
    // Each call returns the option's value after the change.
    EXPECT_EQ(QXNSetOption(kNetOptNumericPeer, 0), 0);
    EXPECT_EQ(QXNSetOption(kNetOptNumericPeer, 1), 1);
}

// Descriptors this process has open.
int OpenFds() {
    int n = 0;
    // The iterator's own directory descriptor is counted too, but every call counts it, so
    // comparisons between calls still hold.
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Making a socket into an endpoint or a listener that still holds one closes
// the old one instead of losing it.
TEST(Socket, ReusedBlocksCloseWhatTheyHeld) {
    const int zero = 0;
    {
        SCOPED_TRACE("create over a created socket");
        SocketBlock ep;
        ASSERT_EQ(QXNCreateSocket(&ep, kNetIPv4, "127.0.0.1"), kOk);
        const int before = OpenFds();
        // A second create on the same block closes the first socket, so the number of open
        // descriptors stays the same.
        ASSERT_EQ(QXNCreateSocket(&ep, kNetIPv4, "127.0.0.1"), kOk);
        EXPECT_EQ(OpenFds(), before);
        QXNClose(&ep);
    }
    {
        SCOPED_TRACE("accept over an accepted connection");
        Pair p;
        Connect(p, kNetIPv4, "127.0.0.1");
        SocketBlock second;
        // The second connection waits in the listener's queue until it is accepted into p.server,
        // which still holds the first connection.
        ASSERT_EQ(QXNCreateSocket(&second, kNetIPv4, "127.0.0.1"), kOk);
        ASSERT_EQ(QXNConnect(&second, kNetIPv4, nullptr, p.lb.entries[0].port, kLong), kOk);
        const int before = OpenFds();
        ASSERT_EQ(QXNAccept(&p.lb, kLong, &p.server, nullptr, 0, nullptr), kOk);
        EXPECT_EQ(OpenFds(), before);
        QXNClose(&second);
    }
    {
        SCOPED_TRACE("listen over an open listener");
        ListenBlock lb;
        ASSERT_EQ(QXNListen(&lb, kNetIPv4, "127.0.0.1", 0, 1, &zero), kOk);
        const int before = OpenFds();
        ASSERT_EQ(QXNListen(&lb, kNetIPv4, "127.0.0.1", 0, 1, &zero), kOk);
        EXPECT_EQ(OpenFds(), before);
        QXNCloseListener(&lb);
    }
}

// Endpoints are handed on by moving: the source is left empty and exactly
// one owner closes the socket.
TEST(Socket, MovedEndpointHasOneOwner) {
    // The count is taken before the Pair exists, so at the end of the scope every socket it made,
    // moved or not, must be closed.
    const int before = OpenFds();
    {
        Pair p;
        Connect(p, kNetIPv4, "127.0.0.1");
        // The moved-from block is left with sd 0 and count 0; receiving on it gives kNotOpen,
        // while the new owner gets the data.
        SocketBlock taken = std::move(p.server);
        EXPECT_EQ(p.server.sd(), 0);
        EXPECT_EQ(p.server.count, 0);
        EXPECT_EQ(taken.count, 1);
        EXPECT_EQ(QXNSend(&p.client, "x", 1), 1);
        char c = 0;
        EXPECT_EQ(QXNRecv(&taken, &c, 1, kLong), 1);
        EXPECT_EQ(QXNRecv(&p.server, &c, 1, 0), kNotOpen);
        // Listeners move the same way: the source is left with count 0.
        ListenBlock lb = std::move(p.lb);
        EXPECT_EQ(p.lb.count, 0);
        EXPECT_EQ(lb.count, 1);
    }
    EXPECT_EQ(OpenFds(), before);
}

}  // namespace
}  // namespace qx
