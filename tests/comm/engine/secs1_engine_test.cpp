// A whole control engine on a SECS-I link, driven by a scripted peer on a
// pseudo-terminal and over TCP.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>

#include "tests/comm/engine/engine_fixture.h"
#include "tests/support/secs1_peer/pty_pair.h"
#include "tests/support/secs1_peer/secs1_peer.h"
#include "util/base/fd_handle.h"

namespace qx::test {
namespace {

// Upper bound for every wait in this file: peer exchanges, queue takes and the TCP accept, so a
// stalled engine fails a test instead of hanging it.
constexpr milliseconds kLimit{5000};

// The transport under test; INSTANTIATE_TEST_SUITE_P at the end runs every test once for each
// value.
enum class Line { kPty, kTcp };

// The far end of the line: a pseudo-terminal master, or a TCP connection
// that the engine makes to a listener of the test.
class LineEnd {
  public:
    // For kPty only the pseudo-terminal pair is opened and the socket members stay empty; for kTcp
    // a loopback listener is bound to port 0 (addr is zeroed), so the kernel picks a free port.
    explicit LineEnd(Line kind) : kind_(kind) {
        if (kind == Line::kPty) {
            pty_ = PtyPair::Open();
            return;
        }
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        // The && chain stops at the first failing call, so port_ is set only after bind, listen
        // and getsockname all succeed; otherwise it stays 0 and Ready reports false. A backlog of
        // 1 suffices for the engine's single connection.
        if (::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
            ::listen(listener_.get(), 1) == 0 &&
            ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
            port_ = ntohs(addr.sin_port);
        }
    }

    // Start asserts this before writing any settings, so a line that could not be set up fails the
    // test at once.
    [[nodiscard]] bool Ready() const { return kind_ == Line::kPty ? pty_.has_value() : port_ > 0; }

    // The engine gets the slave side of the pty while the peer keeps the master; for TCP it is
    // pointed at this listener's port, for example PORT=40123 if the kernel chose 40123.
    [[nodiscard]] std::string IniLines() const {
        if (kind_ == Line::kPty) return "SECSMODE=0x0\nSDEVICE=" + pty_->slave_path() + "\n";
        return "SECSMODE=0x42\nHOST=127.0.0.1\nPORT=" + std::to_string(port_) + "\n";
    }

    // The descriptor the peer talks on, once the engine has opened its line.
    int PeerFd() {
        // A pty master exists from construction, so no waiting is needed.
        if (kind_ == Line::kPty) return pty_->master();
        // The TCP connection is accepted once and kept in conn_; later calls return the same
        // descriptor.
        if (conn_.get() < 0) {
            pollfd p{listener_.get(), POLLIN, 0};
            // Waits up to kLimit for the engine's connect. On timeout or error conn_ stays empty
            // and a negative descriptor is returned, which Start's ASSERT_GE catches.
            if (::poll(&p, 1, static_cast<int>(kLimit.count())) == 1) {
                conn_.reset(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            }
        }
        return conn_.get();
    }

  private:
    Line kind_;
    // Holds a value only for kPty; listener_, conn_ and port_ are used only for kTcp.
    std::optional<PtyPair> pty_;
    FdHandle listener_;
    FdHandle conn_;
    int port_ = 0;
};

// Gives the parameter's suffix in the test names, so each test is listed once as pty and once as
// tcp.
std::string LineName(Line l) {
    return l == Line::kPty ? "pty" : "tcp";
}

// One engine on one line with the peer attached.
class Secs1EngineTest : public ::testing::TestWithParam<Line> {
  protected:
    // The order matters: the line must exist before the ini can name it, and the engine must be
    // running before PeerFd, because for TCP the accept waits for the engine's connect. A new
    // LineEnd on every call lets a test loop over cases with a fresh line each time. Start returns
    // only once xstat reads 3.
    void Start(const std::string& extra) {
        line_ = std::make_unique<LineEnd>(GetParam());
        ASSERT_TRUE(line_->Ready());
        ini_ = dir_.path() + "/engine.ini";
        WriteFile(ini_, EngineIni(dir_.path(), line_->IniLines() + extra));
        EngineHooks hooks;
        hooks.secs1Second = milliseconds(100);
        run_ = std::make_unique<EngineRun>(ini_, "SECS", hooks);
        const int fd = line_->PeerFd();
        ASSERT_GE(fd, 0);
        peer_ = std::make_unique<Secs1Peer>(fd);
        ASSERT_TRUE(WaitUntil([this] { return run_->app().xstat.load() == 3; }));
    }

    // Stops only an engine still held in run_; tests that stop and reset run_ themselves leave
    // nothing to stop here, so Stop is never called twice.
    void TearDown() override {
        if (run_) {
            EXPECT_EQ(run_->Stop(), 0);
        }
    }

    // The next record of the receive queue, past the notices of the line's
    // connection (Connected, Not connected).
    QueueRecord NextReceived() {
        QueueRecord r;
        // Each take waits up to kLimit. On a timeout the failure is recorded and the loop ends,
        // returning whatever r holds, so the test's checks fail instead of blocking.
        do {
            if (!TakeRecord(run_->queues().qr, r, kLimit)) {
                ADD_FAILURE() << "nothing received";
                break;
            }
        } while (r.head.req == kEvtConnected || r.head.req == kEvtDisconnected);
        return r;
    }

    // The engine's communication trace in the scratch directory; the failed-block test looks in it
    // for the T2 timeout entry.
    std::string CommTrace() const { return dir_.path() + "/th0001t.trc"; }

    // Members are destroyed in reverse order: the peer, then the engine, then its line, and the
    // scratch directory last.
    ScratchDir dir_;
    std::string ini_;
    std::unique_ptr<LineEnd> line_;
    std::unique_ptr<EngineRun> run_;
    std::unique_ptr<Secs1Peer> peer_;
};

TEST_P(Secs1EngineTest, UnexpectedReplyIsDeliveredWithS9F7UnlessSuppressed) {
    struct Case {
        const char* name;
        const char* devmode;
        bool s9f7;
    };
    const Case cases[] = {{"answered", "0x0", true}, {"suppressed", "0x800", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(std::string("DEVMODE=") + c.devmode + "\n");
        // An S1F2 reply for device 1 whose system bytes 0x00012345 match no transaction the engine
        // opened, so it is unexpected.
        const auto reply = BlockHeader::Make(1, false, 1, false, 2, 0x00012345);
        ASSERT_TRUE(peer_->SendMessage(reply, {}, kLimit)) << peer_->last_error();

        const QueueRecord r = NextReceived();
        EXPECT_EQ(r.head.req, 0);
        EXPECT_EQ(r.head.rtn, -14);
        EXPECT_EQ(r.head.header.Function(), 2);
        EXPECT_EQ(r.head.header.SystemBytes(), 0x00012345u);

        if (c.s9f7) {
            const auto s9 = peer_->ReceiveMessage(kLimit);
            ASSERT_TRUE(s9.has_value()) << peer_->last_error();
            EXPECT_EQ(s9->header.stream_byte, 9);
            EXPECT_EQ(s9->header.function, 7);
            // Twelve bytes are two bytes of item header followed by the 10-byte block header. Body
            // index 2+k is header byte k, and k = 6..9 are the system bytes, so 0x00012345 reads
            // 00 01 23 45.
            ASSERT_EQ(s9->body.size(), 12u);
            // The body names the offending header: system bytes in bytes 8-11 of the item data.
            EXPECT_EQ(std::to_integer<int>(s9->body[2 + 6]), 0x00);
            EXPECT_EQ(std::to_integer<int>(s9->body[2 + 7]), 0x01);
            EXPECT_EQ(std::to_integer<int>(s9->body[2 + 8]), 0x23);
            EXPECT_EQ(std::to_integer<int>(s9->body[2 + 9]), 0x45);
        } else {
            // In the suppressed case nothing may reach the peer within 300 ms.
            EXPECT_TRUE(peer_->ExpectSilence(milliseconds(300)));
        }
        // Engine and peer are both dropped so the next case's Start builds fresh ones and TearDown
        // finds run_ empty.
        EXPECT_EQ(run_->Stop(), 0);
        run_.reset();
        peer_.reset();
    }
}

TEST_P(Secs1EngineTest, UnknownDeviceIsDeliveredWithS9F1UnlessSuppressed) {
    struct Case {
        const char* name;
        const char* devmode;
        int stream;
        bool s9f1;
    };
    const Case cases[] = {{"answered", "0x0", 1, true},
                          {"stream 9", "0x0", 9, false},
                          {"suppressed", "0x200", 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(std::string("DEVMODE=") + c.devmode + "\n");
        // Device 5 gives rtn -19 below. The W bit is set except in the stream-9 case, and for that
        // case the test expects no S9F1.
        const auto primary = BlockHeader::Make(5, false, c.stream, c.stream != 9, 1, 0x00010001);
        ASSERT_TRUE(peer_->SendMessage(primary, {}, kLimit)) << peer_->last_error();

        if (c.s9f1) {
            const auto s9 = peer_->ReceiveMessage(kLimit);
            ASSERT_TRUE(s9.has_value()) << peer_->last_error();
            EXPECT_EQ(s9->header.stream_byte, 9);
            EXPECT_EQ(s9->header.function, 1);
            // The mask drops the top bit of the device word (the SECS-I R-bit), leaving the device
            // ID 5 that caused the S9F1.
            EXPECT_EQ(s9->header.device_word & 0x7FFF, 5);
        }
        const QueueRecord r = NextReceived();
        EXPECT_EQ(r.head.req, 0);
        EXPECT_EQ(r.head.rtn, -19);
        EXPECT_EQ(r.head.header.DeviceId(), 5);
        // Cases without S9F1 must also stay silent after the record has arrived.
        if (!c.s9f1) {
            EXPECT_TRUE(peer_->ExpectSilence(milliseconds(300)));
        }
        EXPECT_EQ(run_->Stop(), 0);
        run_.reset();
        peer_.reset();
    }
}

// A block that fails on the line: outside a message the application gets a
// status record (here T2: no block after EOT); inside a message the sender's
// retry of the block carries the message on and it arrives whole.
TEST_P(Secs1EngineTest, FailedBlockGivesStatusRecordOutsideAMessageAndARetryInside) {
    Start("DEVMODE=0x0\n");
    // ENQ answered by EOT, then nothing: the engine waits out T2 for the block, replies NAK and
    // posts a status record with rtn -982 and no body.
    ASSERT_TRUE(peer_->SendEnq());
    ASSERT_TRUE(peer_->ExpectEot(kLimit));
    EXPECT_TRUE(peer_->ExpectNak(kLimit)) << peer_->last_error();
    const QueueRecord status = NextReceived();
    EXPECT_EQ(status.head.req, 0);
    EXPECT_EQ(status.head.rtn, -982);
    EXPECT_EQ(status.head.len, 0);
    EXPECT_GE(CountContaining(FileLines(CommTrace()), "T2TIMEOUT"), 1);

    // Device 1, S6F11 W, with a 300-byte body that does not fit in one block; the assertion below
    // confirms that EncodeMessage made two blocks.
    const auto head = BlockHeader::Make(1, false, 6, true, 11, 0x00010002);
    const std::vector<std::byte> body(300, std::byte{0x41});
    const auto blocks = EncodeMessage(head, body);
    ASSERT_EQ(blocks.size(), 2u);
    ASSERT_TRUE(peer_->SendBlockHandshake(blocks[0], kLimit)) << peer_->last_error();
    // A bad second block: after ENQ/EOT the length byte 5 is shorter than the 10-byte header, so
    // the engine NAKs it.
    ASSERT_TRUE(peer_->SendEnq());
    ASSERT_TRUE(peer_->ExpectEot(kLimit));
    const std::byte tooShort{5};  // a length byte below 10
    ASSERT_TRUE(peer_->Send(std::span(&tooShort, 1)));
    EXPECT_TRUE(peer_->ExpectNak(kLimit)) << peer_->last_error();
    // The same second block sent again completes the message; it arrives as one record with len
    // 300 and the first block's system bytes.
    ASSERT_TRUE(peer_->SendBlockHandshake(blocks[1], kLimit)) << peer_->last_error();
    const QueueRecord r = NextReceived();
    EXPECT_EQ(r.head.rtn, 0);
    EXPECT_EQ(r.head.len, 300);
    EXPECT_EQ(r.head.header.SystemBytes(), 0x00010002u);
}

TEST_P(Secs1EngineTest, TerminateEndsSendThreadWithoutSendingAndOneClosingAnswer) {
    Start("");
    QdtHead terminate;
    terminate.req = kReqTerminate;
    terminate.mode = kQdtModePostResult;
    // Terminate goes on the send queue qs with the post-result mode; Join returning 0 shows the
    // engine's threads ended, and the peer must see no traffic.
    ASSERT_GT(PutRequest(run_->queues().qs, terminate), 0);
    EXPECT_EQ(run_->Join(), 0);
    EXPECT_TRUE(peer_->ExpectSilence(milliseconds(200)));

    int closing = 0;
    int others = 0;
    // Drains qc with 50 ms waits until it is empty; exactly one Closed record and nothing else may
    // be there.
    for (QueueRecord r; TakeRecord(run_->queues().qc, r, milliseconds(50));) {
        (r.head.req == kEvtClosed ? closing : others)++;
    }
    EXPECT_EQ(closing, 1);
    EXPECT_EQ(others, 0);
    // The engine is already joined, so run_ is cleared to keep TearDown from stopping it again.
    run_.reset();
}

TEST_P(Secs1EngineTest, SharedSourceIdGivesPrimariesFreshSystemBytesAndRepliesKeepTheirs) {
    // Both source IDs set to 0x10 with XIDMIN=1: a primary's system bytes are replaced, and
    // 0x00100001 below is 0x0010 in the upper two bytes and transaction number 1 in the lower two,
    // in place of the application's 0x0000ABCD. Stream 0x81 is stream 1 with the W bit.
    Start("SRCID0=0x10\nSRCID1=0x10\nXIDMIN=1\n");
    QdtHead primary;
    primary.req = kReqData;
    primary.mode = kQdtModePostResult;
    primary.header.device = 1;
    primary.header.stream = 0x81;
    primary.header.function = 1;
    primary.header.SetSystemBytes(0x0000ABCD);
    ASSERT_GT(PutRequest(run_->queues().qs, primary), 0);

    const auto sent = peer_->ReceiveMessage(kLimit);
    ASSERT_TRUE(sent.has_value()) << peer_->last_error();
    EXPECT_EQ(sent->header.system_bytes, 0x00100001u);
    QueueRecord result;
    // The result record on qc carries the rewritten system bytes, which the application needs to
    // match the peer's reply.
    ASSERT_TRUE(TakeRecord(run_->queues().qc, result, kLimit));
    EXPECT_EQ(result.head.rtn, 0);
    EXPECT_EQ(result.head.header.SystemBytes(), 0x00100001u);

    // The peer's reply closes that transaction: delivered with result 0.
    ASSERT_TRUE(
        peer_->SendMessage(BlockHeader::Make(1, false, 1, false, 2, 0x00100001), {}, kLimit));
    // The reply's system bytes match the open transaction, so it comes with rtn 0, not the -14 of
    // an unmatched reply.
    QueueRecord reply = NextReceived();
    EXPECT_EQ(reply.head.rtn, 0);

    // A reply of the application keeps the system bytes of the peer's primary.
    ASSERT_TRUE(
        peer_->SendMessage(BlockHeader::Make(1, false, 1, true, 3, 0x55550007), {}, kLimit));
    // The peer's S1F3 W with system bytes 0x55550007 is delivered; the application's S1F4 below
    // reuses them.
    ASSERT_EQ(NextReceived().head.rtn, 0);
    QdtHead answer;
    answer.req = kReqData;
    answer.header.device = 1;
    answer.header.stream = 1;
    answer.header.function = 4;
    answer.header.SetSystemBytes(0x55550007);
    ASSERT_GT(PutRequest(run_->queues().qs, answer), 0);
    const auto back = peer_->ReceiveMessage(kLimit);
    ASSERT_TRUE(back.has_value()) << peer_->last_error();
    EXPECT_EQ(back->header.function, 4);
    // A reply keeps the system bytes it was given; only primaries get new ones.
    EXPECT_EQ(back->header.system_bytes, 0x55550007u);
}

// A data request whose sender gave up waiting (T3) before the send loop came
// to it is dropped unsent and unanswered; the next one goes out as usual.
TEST_P(Secs1EngineTest, RequestWithdrawnByItsSenderIsNeverSent) {
    Start("");
    QdtHead given_up;
    given_up.req = kReqData;
    given_up.mode = kQdtModePostResult;
    given_up.header.device = 1;
    given_up.header.stream = 0x81;
    given_up.header.function = 1;
    given_up.header.SetSystemBytes(0x00000101);
    QdtHead next = given_up;
    next.header.SetSystemBytes(0x00000102);
    // Both headers are registered with sendclaims before queuing; the first is withdrawn before
    // the send loop sees it, and Withdraw returns true for a request not yet sent.
    run_->app().sendclaims.Enter(given_up.header);
    run_->app().sendclaims.Enter(next.header);
    ASSERT_TRUE(run_->app().sendclaims.Withdraw(given_up.header));
    ASSERT_GT(PutRequest(run_->queues().qs, given_up), 0);
    ASSERT_GT(PutRequest(run_->queues().qs, next), 0);

    const auto sent = peer_->ReceiveMessage(kLimit);
    ASSERT_TRUE(sent.has_value()) << peer_->last_error();
    EXPECT_EQ(sent->header.system_bytes, 0x00000102u);
    QueueRecord result;
    ASSERT_TRUE(TakeRecord(run_->queues().qc, result, kLimit));
    EXPECT_EQ(result.head.header.SystemBytes(), 0x00000102u);
    EXPECT_EQ(result.head.rtn, 0);
    // A second record here would be a result for the withdrawn request; none may come within 200
    // ms.
    EXPECT_FALSE(TakeRecord(run_->queues().qc, result, milliseconds(200)));
    // Once on the wire a request can no longer be withdrawn.
    EXPECT_FALSE(run_->app().sendclaims.Withdraw(next.header));
}

// Names each instance with LineName, for example Lines/Secs1EngineTest.X/pty.
INSTANTIATE_TEST_SUITE_P(Lines, Secs1EngineTest, ::testing::Values(Line::kPty, Line::kTcp),
                         [](const ::testing::TestParamInfo<Line>& p) { return LineName(p.param); });

}  // namespace
}  // namespace qx::test
