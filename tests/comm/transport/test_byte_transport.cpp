/*
 * Runs the same behaviour checks against two ByteTransport back ends: a serial transport opened on
 * the slave side of a pseudo-terminal, and a TCP transport that adopts the client end of a
 * loopback connection. Each is paired with a raw descriptor for the far end of its line, which the
 * tests write to, read from or close. The shared tests loop over kBackends, so each case must hold
 * on both. They cover a read ending on a quiet gap or a full buffer, Interrupt ending exactly one
 * wait with kClosing, WaitReadable leaving data in place, Close ending a blocked read and later
 * calls with kNotOpen, and a lost peer reported as kPeerClosed. Blocking cases start the read on
 * another thread and wait until it is blocked before acting on it.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

#include "comm/transport/serial_transport.h"
#include "comm/transport/tcp_transport.h"
#include "tests/support/secs1_peer/fd_io.h"
#include "tests/support/secs1_peer/pty_pair.h"
#include "tests/support/wait/wait.h"
#include "util/base/result.h"

namespace qx {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::CurrentTid;
using test::PollUntil;
using test::WaitThreadBlocked;

// A transport under test and the raw far end of its line.
struct Line {
    // Null when the factory failed; every test asserts on it first.
    std::unique_ptr<ByteTransport> transport;
    // Borrowed descriptor of the far end; the pty or far_socket owns it, and it stays -1 when the
    // line could not be set up.
    int far = -1;
    // Set only for the serial line; tests use it to decide how to close the far end.
    std::optional<test::PtyPair> pty;
    // Owns the accepted socket of the TCP line; resetting it closes the peer.
    FdHandle far_socket;
};

// A connected loopback TCP pair: the accepted side is returned raw in `far`.
bool LoopbackPair(FdHandle& client, FdHandle& server) {
    // Binding to port 0 lets the system choose the port, and getsockname writes the chosen one
    // back into addr for the connect.
    FdHandle listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return false;
    }
    // The connect completes through the listen backlog before accept is called, so one thread can
    // build the pair.
    client.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!client || ::connect(client.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
        return false;
    }
    server.reset(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    // The listener closes on return; the accepted socket stays connected.
    return server.valid();
}

// If the pseudo-terminal cannot be opened the line is returned with a null transport, and a failed
// open also leaves it null; the error value is not looked at.
Line SerialLine() {
    Line line;
    line.pty = test::PtyPair::Open();
    if (!line.pty) return line;
    SysResult error;
    line.transport = SerialTransport::Open(line.pty->slave_path(), SerialSettings{}, &error);
    line.far = line.pty->master();
    return line;
}

// release hands the client descriptor to the transport, while far only borrows the descriptor that
// far_socket keeps.
Line TcpLine() {
    Line line;
    FdHandle client;
    if (!LoopbackPair(client, line.far_socket)) return line;
    SysResult error;
    line.transport = TcpTransport::Adopt(client.release(), &error);
    line.far = line.far_socket.get();
    return line;
}

struct Backend {
    const char* name;
    Line (*make)();
};
constexpr Backend kBackends[] = {{"serial", SerialLine}, {"tcp", TcpLine}};

TEST(ByteTransport, CarriesBytesBothWays) {
    for (const auto& b : kBackends) {
        SCOPED_TRACE(b.name);
        Line line = b.make();
        ASSERT_TRUE(line.transport);
        EXPECT_TRUE(line.transport->IsOpen());
        const auto out = test::Bytes("\x05\x04 block \x06\x15");
        // Write reports the full count, control bytes included.
        EXPECT_EQ(line.transport->Write(out), SysResult::Count(static_cast<int>(out.size())));
        EXPECT_EQ(test::ReadFor(line.far, out.size(), 2s), out);

        ASSERT_TRUE(test::WriteAll(line.far, "abc"));
        std::byte in[16];
        // Three bytes arrive, then the line is quiet for the gap: the read ends there.
        EXPECT_EQ(line.transport->Read(in, 100ms), SysResult::Count(3));
        EXPECT_EQ(std::memcmp(in, "abc", 3), 0);
        // Nothing within the gap: 0.
        EXPECT_EQ(line.transport->Read(in, 20ms), SysResult::Count(0));
        // A full buffer ends the read without waiting for the gap.
        ASSERT_TRUE(test::WriteAll(line.far, "0123456789"));
        const auto start = Clock::now();
        // Only four of the ten waiting bytes fit, so the read must return at once rather than wait
        // out its 10 s limit.
        EXPECT_EQ(line.transport->Read(std::span(in, 4), 10s), SysResult::Count(4));
        EXPECT_LT(Clock::now() - start, 5s);
    }
}

TEST(ByteTransport, InterruptWakesBlockedRead) {
    for (const auto& b : kBackends) {
        SCOPED_TRACE(b.name);
        Line line = b.make();
        ASSERT_TRUE(line.transport);
        std::atomic<pid_t> tid{0};
        auto reader = std::async(std::launch::async, [&] {
            // The reader's thread id is published so the main thread can wait until that thread
            // blocks.
            tid = CurrentTid();
            std::byte in[4];
            const SysResult rc = line.transport->Read(in, -1ms);  // no limit
            return std::make_pair(rc, Clock::now());
        });
        // The wake must reach a read that already waits.
        ASSERT_TRUE(PollUntil([&] { return tid.load() != 0; }, 5s));
        // Without this wait the Interrupt could land before Read begins, and the test would check
        // the pending-wake path instead.
        ASSERT_TRUE(WaitThreadBlocked(tid.load(), 5s));
        const auto woke = Clock::now();
        line.transport->Interrupt();
        ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
        const auto [rc, ended] = reader.get();
        EXPECT_EQ(rc, SysResult::Code(kClosing));
        EXPECT_LT(ended - woke, 1s);  // generous; the wake itself is immediate

        // The wake-up was consumed: the next read waits for data as usual.
        std::byte in[4];
        EXPECT_EQ(line.transport->Read(in, 20ms), SysResult::Count(0));
    }
}

// Two wakes before a read end only that read; the next one times out with 0, so wakes do not add
// up.
TEST(ByteTransport, InterruptBeforeReadIsNotLostAndDoesNotQueue) {
    for (const auto& b : kBackends) {
        SCOPED_TRACE(b.name);
        Line line = b.make();
        ASSERT_TRUE(line.transport);
        line.transport->Interrupt();
        line.transport->Interrupt();
        std::byte in[4];
        EXPECT_EQ(line.transport->Read(in, 5s), SysResult::Code(kClosing));
        EXPECT_EQ(line.transport->Read(in, 20ms), SysResult::Count(0));
        // Bytes already read are returned; the wake-up then ends the next read.
        ASSERT_TRUE(test::WriteAll(line.far, "xy"));
        // Only one of the two bytes is read; the second stays waiting.
        EXPECT_EQ(line.transport->Read(std::span(in, 1), 1s), SysResult::Count(1));
        line.transport->Interrupt();
        // The wake ends this read with kClosing even though a byte is already waiting.
        EXPECT_EQ(line.transport->Read(in, 1s), SysResult::Code(kClosing));
        // The waiting byte is then returned by the following read.
        EXPECT_EQ(line.transport->Read(in, 50ms), SysResult::Count(1));
    }
}

// WaitReadable gives Count(1) when data is there and Count(0) on timeout, and consumes nothing.
TEST(ByteTransport, WaitReadableLeavesTheBytesForTheNextRead) {
    for (const auto& b : kBackends) {
        SCOPED_TRACE(b.name);
        Line line = b.make();
        ASSERT_TRUE(line.transport);
        EXPECT_EQ(line.transport->WaitReadable(20ms), SysResult::Count(0));
        ASSERT_TRUE(test::WriteAll(line.far, "\x05"));
        EXPECT_EQ(line.transport->WaitReadable(2s), SysResult::Count(1));
        EXPECT_EQ(line.transport->WaitReadable(2s), SysResult::Count(1));  // nothing was taken
        std::byte in[4];
        // A zero timeout returns what is already there without waiting.
        ASSERT_EQ(line.transport->Read(in, 0ms), SysResult::Count(1));
        EXPECT_EQ(in[0], std::byte{0x05});
        // A wake-up ends the wait once, as it ends a read.
        line.transport->Interrupt();
        EXPECT_EQ(line.transport->WaitReadable(5s), SysResult::Code(kClosing));
        EXPECT_EQ(line.transport->Read(in, 20ms), SysResult::Count(0));
        // A peer that left is there to collect; the read reports it.
        if (line.pty) {
            line.pty->CloseMaster();
        } else {
            line.far_socket.reset();
        }
        // A far end that has closed counts as readable; only the read turns it into kPeerClosed.
        EXPECT_EQ(line.transport->WaitReadable(2s), SysResult::Count(1));
        EXPECT_EQ(line.transport->Read(in, 0ms), SysResult::Code(kPeerClosed));
        line.transport->Close();
        // After Close even a wait reports kNotOpen.
        EXPECT_EQ(line.transport->WaitReadable(10ms), SysResult::Code(kNotOpen));
    }
}

TEST(ByteTransport, CloseEndsBlockedReadAndLaterCalls) {
    for (const auto& b : kBackends) {
        SCOPED_TRACE(b.name);
        Line line = b.make();
        ASSERT_TRUE(line.transport);
        // Handle is read before Close so it can be compared after.
        const int handle = line.transport->Handle();
        std::atomic<pid_t> tid{0};
        auto reader = std::async(std::launch::async, [&] {
            tid = CurrentTid();
            std::byte in[4];
            return line.transport->Read(in, -1ms);
        });
        // The close must end a read that already waits.
        ASSERT_TRUE(PollUntil([&] { return tid.load() != 0; }, 5s));
        ASSERT_TRUE(WaitThreadBlocked(tid.load(), 5s));
        line.transport->Close();
        ASSERT_EQ(reader.wait_for(5s), std::future_status::ready);
        // A read ended by Close reports kNotOpen, unlike one ended by Interrupt, which reports
        // kClosing.
        EXPECT_EQ(reader.get(), SysResult::Code(kNotOpen));
        EXPECT_FALSE(line.transport->IsOpen());
        std::byte in[4] = {};
        EXPECT_EQ(line.transport->Read(in, 10ms), SysResult::Code(kNotOpen));
        EXPECT_EQ(line.transport->Write(in), SysResult::Code(kNotOpen));
        // Close keeps the handle value the transport reported.
        EXPECT_EQ(line.transport->Handle(), handle);
        line.transport->Close();  // a second close is harmless
    }
}

// One byte is read first, so the line is shown to work before the far end goes.
TEST(ByteTransport, PeerGoneIsReported) {
    for (const auto& b : kBackends) {
        SCOPED_TRACE(b.name);
        Line line = b.make();
        ASSERT_TRUE(line.transport);
        ASSERT_TRUE(test::WriteAll(line.far, "z"));
        std::byte in[4];
        ASSERT_EQ(line.transport->Read(std::span(in, 1), 1s), SysResult::Count(1));
        if (line.pty) {
            line.pty->CloseMaster();
        } else {
            line.far_socket.reset();
        }
        EXPECT_EQ(line.transport->Read(in, 2s), SysResult::Code(kPeerClosed));
    }
}

// The serial handle is a port number from 1 to 64 rather than a descriptor; Close frees it, so
// opening the same path again gets the same number.
TEST(SerialTransport, HandleIsThePortNumberAndCloseFreesIt) {
    auto pty = test::PtyPair::Open();
    ASSERT_TRUE(pty);
    SysResult error;
    auto transport = SerialTransport::Open(pty->slave_path(), SerialSettings{}, &error);
    ASSERT_TRUE(transport);
    // A successful open leaves the error as a default SysResult.
    EXPECT_EQ(error, SysResult());
    const int port = transport->Handle();
    EXPECT_GE(port, 1);
    EXPECT_LE(port, 64);
    transport->Close();
    auto again = SerialTransport::Open(pty->slave_path(), SerialSettings{}, &error);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Handle(), port);

    // A missing device gives a null transport and kOpenFailed.
    EXPECT_FALSE(SerialTransport::Open("/dev/qx-no-such-tty", SerialSettings{}, &error));
    EXPECT_EQ(error, SysResult::Code(kOpenFailed));
}

TEST(TcpTransport, SetsNoDelayAndRejectsBadSocket) {
    FdHandle client, server;
    ASSERT_TRUE(LoopbackPair(client, server));
    // The transport takes ownership of the descriptor, and Handle reports that same descriptor.
    const int fd = client.release();
    SysResult error;
    auto transport = TcpTransport::Adopt(fd, &error);
    ASSERT_TRUE(transport);
    EXPECT_EQ(transport->Handle(), fd);
    int nodelay = 0;
    socklen_t len = sizeof nodelay;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, &len), 0);
    EXPECT_NE(nodelay, 0);

    // A negative descriptor is refused with kInvalid.
    EXPECT_FALSE(TcpTransport::Adopt(-1, &error));
    EXPECT_EQ(error, SysResult::Code(kInvalid));
}

// After the peer closes, early writes may still be buffered, so up to 50 writes of 4096 bytes are
// tried until one fails; the failure must come back as kPeerClosed without the process being
// stopped by a signal.
TEST(TcpTransport, WriteToClosedPeerFailsWithoutSignal) {
    FdHandle client, server;
    ASSERT_TRUE(LoopbackPair(client, server));
    SysResult error;
    auto transport = TcpTransport::Adopt(client.release(), &error);
    ASSERT_TRUE(transport);
    server.reset();
    const auto data = test::Bytes(std::string(4096, 'x'));
    SysResult rc;
    // A default SysResult must count as ok, or no write would be tried.
    for (int i = 0; i < 50 && rc.ok(); ++i) rc = transport->Write(data);
    EXPECT_EQ(rc, SysResult::Code(kPeerClosed));
}

}  // namespace
}  // namespace qx
