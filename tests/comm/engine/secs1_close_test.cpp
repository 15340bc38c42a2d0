// A SECS-I engine stops promptly whatever its line is doing: waiting for a
// passive peer, connecting to a host that does not answer, or waiting for EOT.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "tests/comm/engine/engine_fixture.h"
#include "tests/support/secs1_peer/pty_pair.h"
#include "tests/support/secs1_peer/secs1_peer.h"
#include "util/base/fd_handle.h"

namespace qx::test {
namespace {

using Clock = std::chrono::steady_clock;

// Every wait below lasts seconds with real "seconds"; a prompt stop ends
// well inside this limit on a loaded machine.
constexpr milliseconds kPromptStop{1500};

EngineHooks RealSeconds() {
    EngineHooks hooks;
    hooks.secs1Second = milliseconds(1000);
    return hooks;
}

// A loopback listener whose accept queue is full: a further connect to it
// gets no answer at all, as with an unreachable host.
class SilentListener {
  public:
    SilentListener() {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
            ::listen(listener_.get(), 0) != 0 ||
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            return;
        }
        // Fill the queue: connections that nobody accepts.
        for (auto& f : fillers_) {
            f.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
            (void)::connect(f.get(), reinterpret_cast<sockaddr*>(&addr), len);
        }
        port_ = ntohs(addr.sin_port);
    }
    [[nodiscard]] int port() const noexcept { return port_; }

    // True when a connect to the listener now stays unanswered for `wait`.
    [[nodiscard]] bool Silent(milliseconds wait) const {
        FdHandle probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        if (::connect(probe.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            return false;
        }
        pollfd p{probe.get(), POLLOUT, 0};
        return ::poll(&p, 1, static_cast<int>(wait.count())) == 0;
    }

  private:
    FdHandle listener_;
    FdHandle fillers_[3];
    int port_ = 0;
};

// Inodes of the loopback sockets that are sending a connect (SYN_SENT) to
// `port`: the fillers above, a probe, or an engine's connect.
std::set<unsigned long> ConnectsTo(int port) {
    std::set<unsigned long> found;
    std::ifstream in("/proc/self/net/tcp");
    std::string line;
    std::getline(in, line);  // column titles
    while (std::getline(in, line)) {
        std::istringstream row(line);
        std::string slot, local, remote, state, queues, timer, retr, uid, timeout;
        unsigned long inode = 0;
        row >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >>
            inode;
        const auto colon = remote.find(':');
        if (state != "02" || colon == std::string::npos) continue;
        if (std::stoi(remote.substr(colon + 1), nullptr, 16) == port) found.insert(inode);
    }
    return found;
}

class Secs1CloseTest : public ::testing::Test {
  protected:
    void Start(const std::string& extra) {
        const std::string ini = dir_.path() + "/engine.ini";
        WriteFile(ini, EngineIni(dir_.path(), extra));
        run_ = std::make_unique<EngineRun>(ini, "SECS", RealSeconds());
    }

    // Stops the engine and returns how long that took; a stop that did not
    // end within the limit fails the test (and is waited out by the fixture).
    milliseconds TimedStop() {
        const auto start = Clock::now();
        EXPECT_EQ(run_->Stop(kPromptStop), 0);
        return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    }

    void TearDown() override {
        if (run_ && run_->Running()) (void)run_->Stop(milliseconds(30000));
    }

    ScratchDir dir_;
    std::unique_ptr<EngineRun> run_;
};

TEST_F(Secs1CloseTest, PassiveTcpWithoutPeerStopsAtOnce) {
    Start("SECSMODE=0x2\nPORT=0\n");
    // Once the line listens it waits ten seconds for a first peer.
    ASSERT_TRUE(WaitUntil([this] { return run_->app().lport.load() != 0; }));
    EXPECT_LT(TimedStop(), kPromptStop);
}

TEST_F(Secs1CloseTest, ActiveTcpToSilentHostStopsAtOnce) {
    SilentListener host;
    ASSERT_GT(host.port(), 0);
    if (!host.Silent(milliseconds(200))) GTEST_SKIP() << "connects are not left unanswered here";
    const auto before = ConnectsTo(host.port());
    Start("SECSMODE=0x42\nHOST=127.0.0.1\nPORT=" + std::to_string(host.port()) + "\n");
    // Into the ten-second connect: a new socket sends its connect to the host.
    // (The engine's block is not read here: the engine thread still resets it
    // while it opens.)
    ASSERT_TRUE(WaitUntil([&] {
        for (const unsigned long inode : ConnectsTo(host.port())) {
            if (!before.contains(inode)) return true;
        }
        return false;
    }));
    EXPECT_LT(TimedStop(), kPromptStop);
}

TEST_F(Secs1CloseTest, SendWaitingForEotStopsAtOnce) {
    auto pty = PtyPair::Open();
    ASSERT_TRUE(pty);
    // The peer never answers: each of 4 ENQs would wait T2 = 3 s for EOT.
    Start("SECSMODE=0x0\nSDEVICE=" + pty->slave_path() + "\nT2=3\nXRETRY=3\n");
    ASSERT_TRUE(WaitUntil([this] { return run_->app().xstat.load() == 3; }));
    QdtHead send;
    send.req = kReqData;
    send.header.device = 1;
    send.header.stream = 0x81;
    send.header.function = 1;
    ASSERT_GE(PutRequest(run_->queues().qs, send), 0);
    // Wait for the first ENQ on the line: the send now waits for EOT.
    pollfd p{pty->master(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 5000), 1);
    std::uint8_t c = 0;
    ASSERT_EQ(::read(pty->master(), &c, 1), 1);
    EXPECT_EQ(c, 0x05);
    EXPECT_LT(TimedStop(), kPromptStop);
}

TEST_F(Secs1CloseTest, RecordTakenAheadIsSentNextInOrder) {
    auto pty = PtyPair::Open();
    ASSERT_TRUE(pty);
    Start("SECSMODE=0x0\nSDEVICE=" + pty->slave_path() + "\nT2=3\n");
    ASSERT_TRUE(WaitUntil([this] { return run_->app().xstat.load() == 3; }));
    for (int function : {1, 3}) {
        QdtHead send;
        send.req = kReqData;
        send.header.device = 1;
        send.header.stream = 1;
        send.header.function = static_cast<std::uint8_t>(function);
        ASSERT_GE(PutRequest(run_->queues().qs, send), 0);
    }
    Secs1Peer peer(pty->master());
    ASSERT_TRUE(peer.ExpectEnq(milliseconds(5000))) << peer.last_error();
    // The send waiting for EOT takes the second record ahead.
    ASSERT_TRUE(WaitUntil([this] { return QXQUnread(&run_->queues().qs) == 0; }));
    ASSERT_TRUE(peer.SendEot());
    for (int function : {1, 3}) {
        SCOPED_TRACE(function);
        std::optional<DecodedBlock> block = function == 1 ? peer.ReadBlock(milliseconds(5000))
                                                          : peer.AcceptBlock(milliseconds(5000));
        ASSERT_TRUE(block) << peer.last_error();
        EXPECT_EQ(block->header.function, function);
        if (function == 1) {
            ASSERT_TRUE(peer.SendAck());
        }
    }
    EXPECT_LT(TimedStop(), kPromptStop);
}

}  // namespace
}  // namespace qx::test
