/*
 * Checks the remote trace. FormatRemoteLine builds one newline-ended record line, and records are
 * sent over TCP to the host and port in the block's settings. A dropped receiver is reconnected on
 * a later record, and a failed connect is retried only after inter3 seconds. Fd owns a descriptor,
 * and Receiver is a loopback listener the tests accept from and read lines on.
 */
#include "comm/commtrace/remote_trace.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "comm/commtrace/comm_record.h"
#include "comm/commtrace/trace_kind.h"
#include "trace_fixture.h"

namespace qx {
namespace {

// Owns a socket descriptor.
class Fd {
  public:
    // Copying is deleted so only one Fd ever closes a given descriptor; Reset closes the old
    // descriptor before taking the new one.
    explicit Fd(int fd = -1) noexcept : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { Reset(); }
    void Reset(int fd = -1) noexcept {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    int get() const noexcept { return fd_; }

  private:
    int fd_;
};

// A loopback receiver on an ephemeral port.
class Receiver {
  public:
    Receiver() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
        // The zeroed address leaves port 0, so the kernel picks a free port, which getsockname
        // then reads back.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_.get(), 4), 0);
        socklen_t len = sizeof addr;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
    }
    int port() const { return port_; }

    // Accepts a connection when one is waiting within timeout_ms.
    bool Accept(int timeout_ms) {
        // Polling first keeps accept from blocking past the timeout; false means nothing arrived
        // in time.
        pollfd p{listener_.get(), POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) != 1) return false;
        conn_.Reset(::accept(listener_.get(), nullptr, nullptr));
        return conn_.get() >= 0;
    }
    // Reads one line (without its "\n"), waiting at most timeout_ms in all.
    std::string ReadLine(int timeout_ms) {
        // Partial reads collect in pending_, and the time left is recomputed each round from one
        // deadline. A timeout, the end of the stream or a read error returns an empty string.
        // Bytes past the newline stay in pending_ for the next call.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (pending_.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p{conn_.get(), POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return {};
            char buf[256];
            const ssize_t n = ::read(conn_.get(), buf, sizeof buf);
            if (n <= 0) return {};
            pending_.append(buf, static_cast<std::size_t>(n));
        }
        const std::size_t end = pending_.find('\n');
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 1);
        return line;
    }
    // The listener stays open, so the writer can connect again.
    void DropConnection() {
        conn_.Reset();
        pending_.clear();
    }

  private:
    Fd listener_;
    Fd conn_;
    int port_ = 0;
    std::string pending_;
};

using RemoteTrace = test::TraceFixture;

// The line packs date 20240131 as 240131, time 91502 as 091502 and ms 7 as 007, then the kind 53
// and the level padded to two.
TEST(RemoteLine, Format) {
    CommTraceRecord r;
    r.kind = 53;
    r.date = 20240131;
    r.time = 91502;
    r.ms = 7;
    r.level = 5;
    r.text = "  Head";
    EXPECT_EQ(FormatRemoteLine(r), "240131.091502.007:53: 5:  Head\n");
}

TEST_F(RemoteTrace, ReceiverGetsLinesAndTheWriterReconnects) {
    Receiver rx;
    a_.EditSettings([&](AcbSettings& cfg) {
        std::strcpy(cfg.trcthost, "127.0.0.1");
        cfg.trctport = rx.port();
        cfg.trctlevel = 5;
        // An inter3 of 0 lets the writer reconnect at once.
        cfg.inter3 = 0;
    });

    TraceRecord(a_, 1, kTraceConnect, "first");
    ASSERT_TRUE(rx.Accept(5000));
    const std::string line = rx.ReadLine(5000);
    // The first 17 characters are the stamp, yymmdd.hhmmss.mmm, with dots at positions 6 and 13.
    ASSERT_GT(line.size(), 18u);
    EXPECT_EQ(line.substr(17), ": 6: 1:first");
    EXPECT_EQ(line[6], '.');
    EXPECT_EQ(line[13], '.');

    // The receiver goes away; later records reach its next connection.
    rx.DropConnection();
    bool accepted = false;
    // The writer only notices the drop when it next sends, so records keep being traced until a
    // new connection arrives, at most 100 tries of 50 ms each.
    for (int i = 0; i < 100 && !accepted; ++i) {
        TraceRecord(a_, 2, kTraceControl, "again");
        accepted = rx.Accept(50);
    }
    ASSERT_TRUE(accepted);
    EXPECT_EQ(rx.ReadLine(5000).substr(17), ": 0: 2:again");
    CloseRemoteTrace(a_);
}

TEST_F(RemoteTrace, MissingReceiverIsRetriedOnlyAfterInter3) {
    int port = 0;
    {
        // The listener closes with this scope, leaving a port nobody listens on.
        Receiver gone;  // an ephemeral port that nobody listens on once closed
        port = gone.port();
    }
    a_.EditSettings([&](AcbSettings& cfg) {
        std::strcpy(cfg.trcthost, "127.0.0.1");
        cfg.trctport = port;
        cfg.trctlevel = 5;
        cfg.inter3 = 3600;
    });
    TraceRecord(a_, 1, kTraceConnect, "lost");
    EXPECT_FALSE(RemoteLinkOf(a_).Connected());
    EXPECT_EQ(Lines().size(), 1u);  // the trace file is not affected

    // A fresh link uses the block's target, and its first send fails. With a receiver now
    // listening, a second send still fails because the last failure falls within retrySeconds.
    // With retrySeconds at 0 it connects.
    RemoteTraceLink link;
    RemoteTarget target = RemoteTargetOf(a_);
    EXPECT_FALSE(link.Send(target, "x\n"));
    Receiver rx;  // a receiver appears, but the last failure is recent
    target.port = rx.port();
    EXPECT_FALSE(link.Send(target, "x\n"));
    target.retrySeconds = 0;
    EXPECT_TRUE(link.Send(target, "x\n"));
    ASSERT_TRUE(rx.Accept(5000));
    EXPECT_EQ(rx.ReadLine(5000), "x");
    CloseRemoteTrace(a_);
}

}  // namespace
}  // namespace qx
