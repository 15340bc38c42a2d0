// Opening and closing the line, TCP connection set-up and re-establishment, and
// the sharing of the line between the receive and the send side.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/block/modes.h"
#include "comm/secs1/secs1_line.h"
#include "tests/comm/secs1/secs1_rig.h"
#include "tests/support/secs1_peer/fd_io.h"
#include "tests/support/wait/wait.h"
#include "util/base/result.h"

namespace qx::test {
namespace {

using Clock = std::chrono::steady_clock;

const SecsHeader kS2F41 = Head(0x0002, 2, 41, true, 0x00030004);

TEST(Secs1Line, EntryPointsCheckArgumentsAndState) {
    acb a;
    SecsHeader h{};
    std::uint8_t buf[4]{};
    EXPECT_EQ(QXS232CRead(a, &h, buf, 4), kNotOpen);
    EXPECT_EQ(QXS232CWrite(a, &h, buf, 4), kNotOpen);
    EXPECT_EQ(QXS232CClose(a), kNotOpen);
    EXPECT_EQ(QXS232CRead(a, nullptr, buf, 4), kInvalid);
    EXPECT_EQ(QXS232CRead(a, &h, nullptr, 4), kInvalid);
    EXPECT_EQ(QXS232CWrite(a, nullptr, buf, 4), kInvalid);
    EXPECT_EQ(QXS232CWrite(a, &h, nullptr, 4), kInvalid);
    EXPECT_EQ(QXS232CWrite(a, &h, buf, -1), kInvalid);

    std::snprintf(a.sdevice, sizeof a.sdevice, "/dev/qx-no-such-line");
    EXPECT_EQ(QXS232COpen(a), kOpenFailed);
    EXPECT_EQ(a.secs1.load(), nullptr);
}

TEST(Secs1Line, OpenTwiceAndTooLargeBody) {
    Rig rig(Wire::kSerial);
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    EXPECT_EQ(QXS232COpen(rig.a()), kAlreadyOpen);
    SecsHeader h = kS2F41;
    std::vector<std::uint8_t> huge(static_cast<std::size_t>(kSecs1MaxMessage) + 1);
    EXPECT_EQ(QXS232CWrite(rig.a(), &h, huge.data(), static_cast<int>(huge.size())), kTooLarge);
    EXPECT_TRUE(rig.peer().ExpectSilence(50ms));  // nothing went on the line
    EXPECT_TRUE(rig.trace().HasLineEndingWith(":MSSGTOOBIG"));
}

TEST(Secs1Line, OpenDrainsStaleSerialInput) {
    auto pty = PtyPair::Open();
    ASSERT_TRUE(pty);
    ASSERT_TRUE(WriteAll(pty->master(), std::string_view("\x05\x05 stale")));
    acb a;
    a.sspeed = 9600;
    a.scsize = 8;
    a.EditSettings([&](AcbSettings& cfg) {
        cfg.t2 = 4;
        cfg.t4 = 8;
    });
    a.xmsgsize = 1000;
    std::snprintf(a.sdevice, sizeof a.sdevice, "%s", pty->slave_path().c_str());
    ASSERT_EQ(QXS232COpen(a, Secs1Options{kSecond}), 0);
    Secs1Peer peer(pty->master());
    std::vector<std::uint8_t> buf(100);
    SecsHeader h{};
    auto read = std::async(std::launch::async, [&] { return QXS232CRead(a, &h, buf.data(), 100); });
    // The stale ENQs were dropped: the line answers only the fresh one.
    EXPECT_TRUE(peer.ExpectSilence(150ms)) << peer.last_error();
    ASSERT_TRUE(peer.SendMessage(PeerHead(kS2F41, 0), AsBytes(Body(4)), 2s)) << peer.last_error();
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(read.get(), 4);
    EXPECT_EQ(QXS232CClose(a), 0);
}

// A passive SECS-I-over-TCP line on `port` (0: any free port); the settings
// the passive tests share.
std::unique_ptr<acb> PassiveLine(std::uint32_t extraMode, int port) {
    auto a = std::make_unique<acb>();
    a->EditSettings([&](AcbSettings& cfg) { cfg.secsmode = secsmode::kSecs1OverTcp | extraMode; });
    a->port = port;
    a->EditSettings([&](AcbSettings& cfg) {
        cfg.t2 = 4;
        cfg.t4 = 8;
    });
    a->xmsgsize = 1000;
    return a;
}

// The port a passive line opening in the background listens on, once its
// listener is up; 0 when the open ended first (it could not listen) or 5 s passed.
int WaitListening(const acb& a, const std::future<int>& open) {
    int port = 0;
    (void)PollUntil(
        [&] {
            if (open.wait_for(0s) == std::future_status::ready) return true;
            if (auto line = a.secs1.load()) port = line->ListenPort();
            return port != 0;
        },
        5s);
    return port;
}

// The peer on `fd` sends one 7-byte message; the line reads it whole.
void ExpectOneMessage(acb& a, int fd, const SecsHeader& head = kS2F41) {
    Secs1Peer peer(fd);
    std::vector<std::uint8_t> buf(100);
    SecsHeader h{};
    auto read = std::async(std::launch::async, [&] { return QXS232CRead(a, &h, buf.data(), 100); });
    if (!peer.SendMessage(PeerHead(head, 0), AsBytes(Body(7)), 2s)) {
        ADD_FAILURE() << peer.last_error();
        a.fexit = 1;  // the read must not outlive the test
        QXS232CWake(a);
    }
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(read.get(), 7);
}

TEST(Secs1Line, PassiveTcpAcceptsAndAcceptsAgainAfterPeerLeft) {
    auto a = PassiveLine(0, 0);
    TraceLog log;
    log.Attach(*a);
    auto open =
        std::async(std::launch::async, [&] { return QXS232COpen(*a, Secs1Options{kSecond}); });
    const int port = WaitListening(*a, open);
    ASSERT_GT(port, 0);
    FdHandle first(ConnectLoopback(port));
    ASSERT_TRUE(first);
    ASSERT_EQ(open.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(open.get(), 0);

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first connection" : "after the peer left");
        FdHandle second;
        int fd = first.get();
        if (round == 1) {
            first.reset();  // the peer goes away; the line waits for the next one
            second.reset(ConnectLoopback(port));
            ASSERT_TRUE(second);
            fd = second.get();
        }
        ExpectOneMessage(*a, fd);
    }
    a->fexit = 1;
    EXPECT_EQ(QXS232CClose(*a), 0);
    EXPECT_TRUE(log.HasLineEndingWith("  OK."));
    bool accept = false;
    for (const auto& line : log.Lines()) accept |= line.find("ACCEPT") != std::string::npos;
    EXPECT_TRUE(accept);
}

// With address reuse (0x0004) a passive line that was just closed with a peer on
// it opens on the same port again at once: the closed connection lingering on
// that port does not block the new listener.
TEST(Secs1Line, PassiveTcpWithAddressReuseReopensOnTheSamePortAtOnce) {
    int port = 0;
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first open" : "reopen");
        auto a = PassiveLine(secsmode::kReuseAddress, port);
        auto open =
            std::async(std::launch::async, [&] { return QXS232COpen(*a, Secs1Options{kSecond}); });
        port = WaitListening(*a, open);
        ASSERT_GT(port, 0) << "open: " << open.get();
        FdHandle peerFd(ConnectLoopback(port));
        ASSERT_TRUE(peerFd);
        ASSERT_EQ(open.wait_for(5s), std::future_status::ready);
        ASSERT_EQ(open.get(), 0);
        ExpectOneMessage(*a, peerFd.get());
        a->fexit = 1;
        EXPECT_EQ(QXS232CClose(*a), 0);  // this side closes first, the peer is still there
    }
}

// True when the far end of `fd` is closed (a read finds the end) within `limit`.
bool SeesEnd(int fd, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
        char c = 0;
        const ssize_t n = ::recv(fd, &c, 1, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
    }
}

// A second peer connects while the first stays connected and silent. From the
// first peer's own address (an equipment whose old connection hung,
// reconnecting) it replaces the old connection; from another address (a
// stranger) it is refused at once and counted, and the first peer keeps the
// line; with kKeepConnection every newcomer is refused. Either way no peer is
// left connected and unserved.
TEST(Secs1Line, PassiveTcpNewcomerReplacesOrIsClosedAtOnce) {
    struct Case {
        const char* name;
        std::uint32_t mode;
        const char* from;
        bool newcomerServed;
    };
    const Case cases[] = {
        {"same address: the new connection replaces the current one", 0, "127.0.0.1", true},
        {"other address: refused while the peer is connected", 0, "127.0.0.2", false},
        {"keep the current connection", secsmode::kKeepConnection, "127.0.0.1", false},
        {"keep, other address", secsmode::kKeepConnection, "127.0.0.2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto a = PassiveLine(c.mode, 0);
        TraceLog log;
        log.Attach(*a);
        auto open = std::async(std::launch::async, [&] { return QXS232COpen(*a, {kSecond}); });
        const int port = WaitListening(*a, open);
        ASSERT_GT(port, 0);
        FdHandle first(ConnectLoopback(port, "127.0.0.1"));
        ASSERT_TRUE(first);
        ASSERT_EQ(open.wait_for(5s), std::future_status::ready);
        ASSERT_EQ(open.get(), 0);
        ExpectOneMessage(*a, first.get());

        FdHandle second(ConnectLoopback(port, c.from));
        ASSERT_TRUE(second);
        const int served = c.newcomerServed ? second.get() : first.get();
        const int dropped = c.newcomerServed ? first.get() : second.get();
        EXPECT_TRUE(SeesEnd(dropped, 5s)) << "the other connection was left open";
        ExpectOneMessage(*a, served, Head(0x0002, 2, 41, true, 0x00030005));
        EXPECT_EQ(a->secs1.load()->RefusedNewcomers(), c.newcomerServed ? 0u : 1u);
        a->fexit = 1;
        EXPECT_EQ(QXS232CClose(*a), 0);
    }
}

// A stranger that sends garbage and resets while the tool is connected cannot
// take the line: the tool's exchange goes on undisturbed.
TEST(Secs1Line, PassiveTcpStrangerCannotTakeTheLine) {
    auto a = PassiveLine(0, 0);
    auto open = std::async(std::launch::async, [&] { return QXS232COpen(*a, {kSecond}); });
    const int port = WaitListening(*a, open);
    ASSERT_GT(port, 0);
    FdHandle tool(ConnectLoopback(port, "127.0.0.1"));
    ASSERT_TRUE(tool);
    ASSERT_EQ(open.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(open.get(), 0);
    for (int i = 0; i < 3; ++i) {
        FdHandle stranger(ConnectLoopback(port, "127.0.0.3"));
        ASSERT_TRUE(stranger);
        const std::vector<char> garbage(1000, '\x05');
        (void)::send(stranger.get(), garbage.data(), garbage.size(), MSG_NOSIGNAL);
        EXPECT_TRUE(SeesEnd(stranger.get(), 5s));
        ExpectOneMessage(*a, tool.get(), Head(0x0002, 2, 41, true, 0x00030005 + i));
    }
    EXPECT_EQ(a->secs1.load()->RefusedNewcomers(), 3u);
    a->fexit = 1;
    EXPECT_EQ(QXS232CClose(*a), 0);
}

// The peer closes while a send waits for EOT and connects again: the closed
// connection ends the wait at once and the send goes on on the new connection,
// long before T2 would have run out.
TEST(Secs1Line, PassiveTcpSendGoesOnAtOnceOnTheNewConnection) {
    auto a = PassiveLine(0, 0);
    // Real seconds: the send waits up to ten of them for the peer to come back,
    // and T2 (10 s) must not be waited out.
    a->EditSettings([&](AcbSettings& cfg) {
        cfg.t2 = 10;
        cfg.xretry = 3;
        cfg.inter0 = 50;
    });
    auto open = std::async(std::launch::async,
                           [&] { return QXS232COpen(*a, {std::chrono::milliseconds(1000)}); });
    const int port = WaitListening(*a, open);
    ASSERT_GT(port, 0);
    FdHandle first(ConnectLoopback(port));
    ASSERT_TRUE(first);
    ASSERT_EQ(open.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(open.get(), 0);

    SecsHeader h = kS2F41;
    const auto body = Body(12);
    auto write =
        std::async(std::launch::async, [&] { return QXS232CWrite(*a, &h, body.data(), 12); });
    {
        Secs1Peer peer(first.get());
        ASSERT_TRUE(peer.ExpectEnq(5s)) << peer.last_error();
    }
    first.reset();  // gone without answering
    FdHandle second(ConnectLoopback(port));
    ASSERT_TRUE(second);
    Secs1Peer peer(second.get());
    const auto start = Clock::now();
    ASSERT_TRUE(peer.AcceptBlock(5s)) << peer.last_error();
    EXPECT_LT(Clock::now() - start, 5s);
    ASSERT_EQ(write.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(write.get(), 12);
    a->fexit = 1;
    EXPECT_EQ(QXS232CClose(*a), 0);
}

// Connection changes the line reports through its hook: the peer, or "-" when lost.
class ConnectionLog {
  public:
    void Attach(Secs1Options& options) {
        options.on_connection = [this](const char* peer) {
            std::lock_guard lock(mutex_);
            events_.emplace_back(peer != nullptr ? peer : "-");
            changed_.notify_all();
        };
    }
    // True once `count` changes came within `limit`.
    bool WaitFor(std::size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return events_.size() >= count; });
    }
    std::vector<std::string> Events() {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> events_;
};

// A peer that connects while a message is half received replaces the
// connection, but must not finish the old peer's message with its own blocks:
// the message ends as cut (-108), whatever the newcomer sends.
TEST(Secs1Line, MessageBegunOnOneConnectionIsNotFinishedOnTheNext) {
    auto a = PassiveLine(0, 0);
    ConnectionLog connections;
    Secs1Options options{kSecond};
    connections.Attach(options);
    auto open = std::async(std::launch::async, [&] { return QXS232COpen(*a, options); });
    const int port = WaitListening(*a, open);
    ASSERT_GT(port, 0);
    FdHandle first(ConnectLoopback(port));
    ASSERT_TRUE(first);
    ASSERT_EQ(open.wait_for(5s), std::future_status::ready);
    ASSERT_EQ(open.get(), 0);
    ASSERT_TRUE(connections.WaitFor(1, 5s));

    std::vector<std::uint8_t> buf(1000);
    SecsHeader h{};
    auto read =
        std::async(std::launch::async, [&] { return QXS232CRead(*a, &h, buf.data(), 1000); });
    const auto blocks = EncodeMessage(PeerHead(kS2F41, 0), AsBytes(Body(300)));
    ASSERT_EQ(blocks.size(), 2u);
    Secs1Peer oldPeer(first.get());
    ASSERT_TRUE(oldPeer.SendBlockHandshake(blocks[0], 2s)) << oldPeer.last_error();

    FdHandle second(ConnectLoopback(port));
    ASSERT_TRUE(second);
    ASSERT_TRUE(connections.WaitFor(3, 5s)) << "the newcomer did not replace the connection";
    Secs1Peer newPeer(second.get());
    (void)newPeer.SendBlockHandshake(blocks[1], 1s);
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(read.get(), kPeerClosed);
    a->fexit = 1;
    EXPECT_EQ(QXS232CClose(*a), 0);
}

// A serial adapter that disappears (its device gone) and comes back: the loss is
// reported, the line is opened again on the INTER2 cycle, and reading and
// writing work again without a restart.
TEST(Secs1Line, SerialDeviceLostIsReportedAndOpenedAgain) {
    auto first = PtyPair::Open();
    ASSERT_TRUE(first);
    char dirTemplate[] = "/tmp/qx-serial-XXXXXX";
    ASSERT_NE(::mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    const std::string device = dir + "/ttyQX0";
    ASSERT_EQ(::symlink(first->slave_path().c_str(), device.c_str()), 0);

    acb a;
    a.sspeed = 9600;
    a.scsize = 8;
    a.EditSettings([&](AcbSettings& cfg) {
        cfg.t2 = 4;
        cfg.t4 = 8;
        cfg.xretry = 3;
        cfg.inter0 = 50;
        cfg.inter2 = 50;
    });
    a.xmsgsize = 1000;
    std::snprintf(a.sdevice, sizeof a.sdevice, "%s", device.c_str());
    ConnectionLog connections;
    Secs1Options options{kSecond};
    connections.Attach(options);
    ASSERT_EQ(QXS232COpen(a, options), 0);
    std::vector<std::uint8_t> buf(100);
    SecsHeader h{};
    auto read = std::async(std::launch::async, [&] { return QXS232CRead(a, &h, buf.data(), 100); });

    // The adapter goes away.
    ASSERT_EQ(::unlink(device.c_str()), 0);
    first->CloseMaster();
    first->CloseSlave();
    ASSERT_TRUE(connections.WaitFor(1, 5s)) << "the loss was not seen";
    EXPECT_EQ(connections.Events().front(), "-");

    // It comes back under the same name.
    auto second = PtyPair::Open();
    ASSERT_TRUE(second);
    ASSERT_EQ(::symlink(second->slave_path().c_str(), device.c_str()), 0);
    ASSERT_TRUE(connections.WaitFor(2, 5s)) << "the line was not opened again";
    EXPECT_EQ(connections.Events()[1], device);

    Secs1Peer peer(second->master());
    ASSERT_TRUE(peer.SendMessage(PeerHead(kS2F41, 0), AsBytes(Body(7)), 2s)) << peer.last_error();
    ASSERT_EQ(read.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(read.get(), 7);
    SecsHeader out = kS2F41;
    const auto body = Body(12);
    auto write =
        std::async(std::launch::async, [&] { return QXS232CWrite(a, &out, body.data(), 12); });
    ASSERT_TRUE(peer.AcceptBlock(5s)) << peer.last_error();
    ASSERT_EQ(write.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(write.get(), 12);

    a.fexit = 1;
    EXPECT_EQ(QXS232CClose(a), 0);
    ::unlink(device.c_str());
    ::rmdir(dir.c_str());
}

TEST(Secs1Line, ActiveTcpConnectsAgainAfterPeerLeft) {
    Rig rig(Wire::kTcp);
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    // The far end drops the connection while the line idles; the line connects
    // again (to the listener the rig made) and goes on.
    auto read = ReadAsync(rig, 100);
    ::shutdown(rig.peer_fd(), SHUT_RDWR);
    const int again = AcceptWithin(rig.listener_fd(), 5s);
    ASSERT_GE(again, 0);
    FdHandle owned(again);
    Secs1Peer peer(again);
    ASSERT_TRUE(peer.SendMessage(PeerHead(kS2F41, 0), AsBytes(Body(9)), 2s)) << peer.last_error();
    EXPECT_EQ(read.Get().rc, 9);
}

TEST(Secs1Line, NewConnectionForgetsTheLastBlockOfTheOldOne) {
    Rig rig(Wire::kTcp);
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    const auto head = PeerHead(kS2F41, 0);
    auto first = ReadAsync(rig, 100);
    ASSERT_TRUE(rig.peer().SendMessage(head, AsBytes(Body(5)), 2s)) << rig.peer().last_error();
    ASSERT_EQ(first.Get().rc, 5);
    // A send finds the connection gone while it waits for EOT and makes it again
    // itself, unseen by the receive side (once ten timer units have passed since
    // the last connect: connects are spaced that far).
    std::this_thread::sleep_for(10 * kSecond + 100ms);
    auto second = ReadAsync(rig, 100);
    auto write = WriteAsync(rig, kS2F41, Body(12));
    ASSERT_TRUE(rig.peer().ExpectEnq(2s)) << rig.peer().last_error();
    ::shutdown(rig.peer_fd(), SHUT_RDWR);
    const int again = AcceptWithin(rig.listener_fd(), 5s);
    ASSERT_GE(again, 0);
    FdHandle owned(again);
    Secs1Peer peer(again);
    ASSERT_TRUE(peer.AcceptBlock(5s)) << peer.last_error();
    EXPECT_EQ(write.Get().rc, 12);
    // The old connection's last block, sent again on the new one, is a new message.
    ASSERT_TRUE(peer.SendMessage(head, AsBytes(Body(5)), 2s)) << peer.last_error();
    EXPECT_EQ(second.Get().rc, 5);
}

TEST(Secs1Line, IdleReceiverGivesTheLineToASendAtOnce) {
    // Poll slices far longer than the test may take: a send that waited for
    // them to pass would not finish in time.
    RigSettings s;
    s.inter0 = 20000;
    s.inter2 = 20000;
    for (Wire wire : {Wire::kSerial, Wire::kTcp}) {
        SCOPED_TRACE(WireName(wire));
        Rig rig(wire, s);
        ASSERT_TRUE(rig.ok()) << rig.open_rc();
        std::atomic<pid_t> tid{0};
        auto read = ReadAsync(rig, 100, &tid);
        // The receiver waits in its poll before the send starts.
        ASSERT_TRUE(PollUntil([&] { return tid.load() != 0; }, 5s));
        ASSERT_TRUE(WaitThreadBlocked(tid.load(), 5s));
        auto write = WriteAsync(rig, kS2F41, Body(12));
        const auto block = rig.peer().AcceptBlock(5s);
        ASSERT_TRUE(block) << rig.peer().last_error();
        EXPECT_EQ(write.Get().rc, 12);
        // The receiver still answers the peer's ENQ.
        ASSERT_TRUE(rig.peer().SendMessage(PeerHead(kS2F41, 0), AsBytes(Body(5)), 5s))
            << rig.peer().last_error();
        EXPECT_EQ(read.Get().rc, 5);
        // And a terminate request ends a waiting read now, not after INTER2.
        auto idle = ReadAsync(rig, 100);
        rig.Terminate();
        EXPECT_TRUE(idle.Ready(5s));
        EXPECT_EQ(idle.Get().rc, kTerminate);
    }
}

}  // namespace
}  // namespace qx::test
