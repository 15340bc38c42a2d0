// A primary towards a SECS-I line whose peer is away (a serial device not
// there yet, a TCP peer not connected yet) waits for the peer within its T3,
// as one towards an HSMS link waits for the selection; past T3 it is refused
// with -8 as before.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "tests/support/comm_pair/comm_pair.h"
#include "tests/support/secs1_peer/pty_pair.h"
#include "tests/support/secs1_peer/secs1_peer.h"
#include "util/base/fd_handle.h"

namespace qx::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kS1F1W = 0x8101;
constexpr int kS1F2 = 0x0102;
constexpr milliseconds kLimit{10000};
// How long after the send the far end turns up.
constexpr milliseconds kPeerLate{300};

sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

// A loopback port that refuses every connect: bound, never listening.
struct RefusingPort {
    RefusingPort() {
        fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr = Loopback(0);
        socklen_t len = sizeof addr;
        if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
            ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port = ntohs(addr.sin_port);
        }
    }
    FdHandle fd;
    int port = 0;
};

enum class Line { kSerial, kTcpPassive, kTcpActive };

const char* Name(Line l) {
    switch (l) {
        case Line::kSerial:
            return "serial device not there yet";
        case Line::kTcpPassive:
            return "passive TCP, peer not connected yet";
        case Line::kTcpActive:
            return "active TCP, peer not listening";
    }
    return "";
}

// The host's line and its far end, which is away until Arrive().
class AwayFarEnd {
  public:
    AwayFarEnd(Line kind, const TempDir& dir) : kind_(kind), device_(dir.path() + "/line") {
        if (kind == Line::kSerial) pty_ = PtyPair::Open();
    }

    [[nodiscard]] bool Ready() const {
        if (kind_ == Line::kSerial) return pty_.has_value();
        if (kind_ == Line::kTcpActive) return refusing_.port > 0;
        return true;
    }

    [[nodiscard]] std::string IniLines() const {
        switch (kind_) {
            case Line::kSerial:
                return "SECSMODE=0x0\nSDEVICE=" + device_ + "\n";
            case Line::kTcpPassive:
                return "SECSMODE=0x2\nPORT=0\n";
            case Line::kTcpActive:
                return "SECSMODE=0x42\nHOST=127.0.0.1\nPORT=" + std::to_string(refusing_.port) +
                       "\n";
        }
        return "";
    }

    // The far end turns up: the serial device appears, or the far end
    // connects to the passive line. Returns the descriptor it talks on.
    int Arrive(Peer& host) {
        if (kind_ == Line::kSerial) {
            std::error_code ec;
            std::filesystem::create_symlink(pty_->slave_path(), device_, ec);
            return ec ? -1 : pty_->master();
        }
        const int port = host.ListenPort();
        conn_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        const sockaddr_in addr = Loopback(port);
        if (port <= 0 ||
            ::connect(conn_.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            return -1;
        }
        return conn_.get();
    }

  private:
    Line kind_;
    std::string device_;
    std::optional<PtyPair> pty_;
    RefusingPort refusing_;
    FdHandle conn_;
};

std::string HostIni(const TempDir& dir, const AwayFarEnd& far, const std::string& extra) {
    return dir.Write("host.ini", "[SECSCOMMON]\nTRCDIR=" + dir.path() + "\nQUEDIR=" + dir.path() +
                                     "\n" + kShortTimers + "[HOST]\nDEVID=1\n" + far.IniLines() +
                                     extra);
}

// The far end takes the S1F1 and answers S1F2 with its system bytes.
bool AnswerS1F1(int fd) {
    Secs1Peer peer(fd);
    const auto primary = peer.ReceiveMessage(kLimit);
    if (!primary || primary->header.function != 1) return false;
    const auto reply = BlockHeader::Make(primary->header.device_word & 0x7FFF, false, 1, false, 2,
                                         primary->header.system_bytes);
    return peer.SendMessage(reply, {}, kLimit);
}

class PeerComesLate : public ::testing::TestWithParam<Line> {};

TEST_P(PeerComesLate, PrimaryWaitsForThePeerAndIsAnswered) {
    TempDir dir;
    AwayFarEnd far(GetParam(), dir);
    ASSERT_TRUE(far.Ready());
    Peer host;
    ASSERT_EQ(host.Open(HostIni(dir, far, ""), "HOST"), 0);
    // The open shows a serial line ready until the engine finds its device missing.
    ASSERT_TRUE(host.WaitState(0));

    bool answered = false;
    std::thread equipment([&] {
        std::this_thread::sleep_for(kPeerLate);  // the scenario: the peer is late
        const int fd = far.Arrive(host);
        answered = fd >= 0 && AnswerS1F1(fd);
    });
    const std::int64_t xid = host.Send(kS1F1W, {});
    EXPECT_GE(xid, 0) << "refused instead of waiting for the peer";
    if (xid >= 0) {
        EXPECT_TRUE(host.WaitFor(
            [&](const Got& g) {
                return g.req == 0 && g.sf == kS1F2 && g.xid == static_cast<std::uint32_t>(xid);
            },
            nullptr, kLimit));
    }
    equipment.join();
    EXPECT_EQ(answered, xid >= 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, PeerComesLate,
                         ::testing::Values(Line::kSerial, Line::kTcpPassive),
                         [](const auto& p) {
                             return std::string(p.param == Line::kSerial ? "Serial" : "TcpPassive");
                         });

// A peer that never comes: the primary is refused once its T3 has passed, a
// reply (which would not wait) at once; both with -8 at step 305.
TEST(PeerNeverComes, PrimaryRefusedAfterT3ReplyAtOnce) {
    for (const Line line : {Line::kSerial, Line::kTcpPassive, Line::kTcpActive}) {
        SCOPED_TRACE(Name(line));
        TempDir dir;
        AwayFarEnd far(line, dir);
        ASSERT_TRUE(far.Ready());
        Peer host;
        ASSERT_EQ(host.Open(HostIni(dir, far, "T3=1\n"), "HOST"), 0);
        ASSERT_TRUE(host.WaitState(0));

        auto start = Clock::now();
        EXPECT_EQ(host.Send(kS1F1W, {}), -8);
        const auto waited = Clock::now() - start;
        EXPECT_GE(waited, milliseconds(900));
        EXPECT_LT(waited, milliseconds(6000));
        int error = 0;
        int step = 0;
        (void)QXSCommGetError(&host.block(), &error, &step);
        EXPECT_EQ(error, -8);
        EXPECT_EQ(step, 305);

        start = Clock::now();
        EXPECT_EQ(host.Send(kS1F2, {}, -1, kSendKeepXid, 0x00010001), -8);
        EXPECT_LT(Clock::now() - start, milliseconds(500));
        EXPECT_EQ(host.Close(), 0);
    }
}

}  // namespace
}  // namespace qx::test
