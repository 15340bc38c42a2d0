/*
 * Drives TCPRead directly on an EngineBlock whose socket has a test-controlled peer. Each test
 * writes whole, cut or malformed HSMS frames with PeerWrite, or closes or aborts the peer, and
 * then reads. TCPRead fills head_ and up to capacity bytes of body_, returns the stored body
 * length or a negative code, and leaves xerr1 and trace lines for the checks. One engine serves
 * all reads in a test, so a later read sees whatever an earlier one left unread; the alignment and
 * partial-prefix tests depend on this. FrameTimeoutMs, and reads and writes on an unconnected
 * block, are checked separately.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <numeric>
#include <thread>
#include <vector>

#include "comm/hsmsframe/hsms_frame.h"
#include "tests/support/engine_block/engine_block.h"
#include "util/base/result.h"

namespace qx {
namespace {

using test::EngineBlock;
using test::Frame;
using test::Header;
using ::testing::HasSubstr;

constexpr int kPoll = -1000;  // the receive loop's one-second poll

// Byte i is (i*7+3) mod 256, so i = 0, 1, 2 gives 3, 10, 17. A shifted or truncated copy therefore
// differs from the expected bytes.
std::vector<std::uint8_t> Pattern(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * 7 + 3);
    return v;
}

// Builds a header-only frame and overwrites its four length bytes big-endian; length 6 gives 00 00
// 00 06. Any length can be announced this way, whatever actually follows.
std::vector<std::uint8_t> Prefix(std::uint32_t length, const SecsHeader& h) {
    std::vector<std::uint8_t> out = Frame(h, {});
    out[0] = static_cast<std::uint8_t>(length >> 24);
    out[1] = static_cast<std::uint8_t>(length >> 16);
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    return out;
}

bool AnyLineHas(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

class FrameRead : public ::testing::Test {
  protected:
    void SetUp() override { e_.ConnectPeer(); }

    // The defaults match body_'s 70000 bytes and the one-second poll. A timeout of 0 waits without
    // limit, as WakeEndsAnUnlimitedWait shows.
    int Read(int timeout = kPoll, int capacity = 70000) {
        return TCPRead(e_.a(), head_, body_, capacity, timeout);
    }

    EngineBlock e_;
    SecsHeader head_{};
    std::vector<std::uint8_t> body_ = std::vector<std::uint8_t>(70000);
};

TEST_F(FrameRead, DataMessageWithBody) {
    // System bytes 0x00020005 split into source 2 and transaction 5. The W-bit appears as the high
    // bit of stream, giving 0x81.
    const SecsHeader sent = Header(1, 1, 1, true, 0, 0x00020005);
    const auto body = Pattern(200);
    ASSERT_TRUE(e_.PeerWrite(Frame(sent, body)));
    ASSERT_EQ(Read(), 200);
    EXPECT_EQ(head_.device, 1);
    EXPECT_EQ(head_.stream, 0x81);
    EXPECT_EQ(head_.function, 1);
    EXPECT_EQ(head_.source, 2);
    EXPECT_EQ(head_.transaction, 5);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), body_.begin()));
    EXPECT_EQ(e_.a().xerr1, 0);
    EXPECT_TRUE(AnyLineHas(e_.Lines('t'), "RECEIVE")) << "RECEIVE record";
}

TEST_F(FrameRead, LengthTenIsHeaderOnly) {
    // The fifth argument is the SType. A length-10 frame carries only the header, so Read returns
    // 0 and the trace records LEN 0.
    ASSERT_TRUE(e_.PeerWrite(Frame(Header(0xFFFF, 0, 0, false, 5, 7), {})));
    EXPECT_EQ(Read(), 0);
    EXPECT_EQ(head_.SType(), 5);
    const auto lines = e_.Lines('t');
    ASSERT_FALSE(lines.empty());
    EXPECT_THAT(lines.front(), HasSubstr("RECEIVE"));
    EXPECT_THAT(lines.front(), HasSubstr("LEN:   0"));
}

// Every length below 10 gives one result of its own, which no other failure
// (length 6 once gave -4, a stop's code) shares.
TEST_F(FrameRead, LengthBelowTenHasAResultOfItsOwn) {
    for (const std::uint32_t length : {9u, 6u, 2u, 0u}) {
        SCOPED_TRACE(length);
        ASSERT_TRUE(e_.PeerWrite(Prefix(length, Header(1, 1, 1, false, 0, 1))));
        EXPECT_EQ(Read(), kFrameBadLength);
    }
}

TEST_F(FrameRead, ExcessIsDiscardedAndNextFrameStaysAligned) {
    const auto big = Pattern(5000);
    const auto small = Pattern(30);
    auto bytes = Frame(Header(1, 6, 11, true, 0, 1), big);
    const auto next = Frame(Header(1, 6, 12, false, 0, 2), small);
    bytes.insert(bytes.end(), next.begin(), next.end());
    ASSERT_TRUE(e_.PeerWrite(bytes));

    // Only 1000 of the 5000 bytes are stored, and xerr1 is set to kTooLarge. The other 4000 are
    // read and dropped, so the next read starts at the second frame's length field and clears
    // xerr1.
    ASSERT_EQ(Read(), 1000);  // XMSGSIZE
    EXPECT_EQ(e_.a().xerr1, kTooLarge);
    EXPECT_TRUE(std::equal(big.begin(), big.begin() + 1000, body_.begin()));

    ASSERT_EQ(Read(), 30);
    EXPECT_EQ(e_.a().xerr1, 0);
    EXPECT_EQ(head_.function, 12);
    EXPECT_TRUE(std::equal(small.begin(), small.end(), body_.begin()));
}

TEST_F(FrameRead, CapacityBelowMessageSizeLimitsTheStoredPart) {
    const auto body = Pattern(100);
    ASSERT_TRUE(e_.PeerWrite(Frame(Header(0xFFFF, 0, 0, false, 1, 3), body)));
    // With capacity 32, the 100-byte body is cut to 32 bytes in the same way.
    EXPECT_EQ(Read(kPoll, 32), 32);
    EXPECT_EQ(e_.a().xerr1, kTooLarge);
}

TEST_F(FrameRead, IdlePollKeepsAPartialPrefixForTheNextRead) {
    const auto body = Pattern(40);
    const auto frame = Frame(Header(1, 2, 41, true, 0, 0x1234), body);
    // These 6 bytes are the 4-byte length and 2 header bytes. The two 50 ms polls time out without
    // losing them.
    ASSERT_TRUE(e_.PeerWrite(std::span(frame).first(6)));
    EXPECT_EQ(Read(-50), kPollTimeout);
    EXPECT_EQ(Read(-50), kPollTimeout);
    ASSERT_TRUE(e_.PeerWrite(std::span(frame).subspan(6)));
    ASSERT_EQ(Read(), 40);
    EXPECT_EQ(head_.function, 41);
    EXPECT_EQ(head_.transaction, 0x1234);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), body_.begin()));
}

TEST_F(FrameRead, PeerCloseWhileWaitingOrInsideABody) {
    const auto frame = Frame(Header(1, 1, 1, false, 0, 1), Pattern(100));
    // Only 60 of the frame's 114 bytes arrive before the close, so the body is cut off.
    ASSERT_TRUE(e_.PeerWrite(std::span(frame).first(60)));
    e_.PeerClose();
    EXPECT_EQ(Read(), kPeerClosed);  // body cut off by the peer
    EXPECT_EQ(Read(), kPeerClosed);  // and nothing more arrives
    EXPECT_TRUE(AnyLineHas(e_.Lines('t'), "[ERROR] RECEIVE"));
}

TEST_F(FrameRead, AbsurdLengthIsDiscardedWithoutStoringMore) {
    // Length 0xFFFFFFFF is flagged kTooLarge. The read keeps consuming the 3000 following bytes
    // and ends only when the peer closes.
    auto bytes = Prefix(0xFFFFFFFFu, Header(1, 1, 1, false, 0, 1));
    const auto tail = Pattern(3000);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    ASSERT_TRUE(e_.PeerWrite(bytes));
    e_.PeerClose();
    EXPECT_EQ(Read(), kPeerClosed);
    EXPECT_EQ(e_.a().xerr1, kTooLarge);
}

TEST_F(FrameRead, ResetConnectionIsMinus107) {
    e_.PeerAbort();
    EXPECT_EQ(Read(), kFrameReset);
}

TEST_F(FrameRead, SilenceInsideABodyLongerThanT8) {
    e_.a().EditSettings([&](AcbSettings& cfg) { cfg.t8 = 1; });
    const auto frame = Frame(Header(1, 1, 3, true, 0, 9), Pattern(64));
    // 30 of the 78 bytes stop inside the body. With t8 = 1, a single one-second poll call returns
    // kT8Timeout no sooner than 900 ms.
    ASSERT_TRUE(e_.PeerWrite(std::span(frame).first(30)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Read(), kT8Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(AnyLineHas(e_.Lines('t'), "T8TIMEOUT"));
}

// The receive loop polls in short calls; T8 counts from the last prefix byte
// across them, so a stall inside the prefix ends like one inside the body.
TEST_F(FrameRead, SilenceInsideThePrefixLongerThanT8) {
    e_.a().EditSettings([&](AcbSettings& cfg) { cfg.t8 = 1; });
    const auto frame = Frame(Header(1, 1, 3, true, 0, 9), Pattern(8));
    // 9 bytes stop inside the header. Each 100 ms call times out until T8, counted across calls,
    // fires; the 5 s limit bounds the loop.
    ASSERT_TRUE(e_.PeerWrite(std::span(frame).first(9)));
    const auto start = std::chrono::steady_clock::now();
    int rc = kPollTimeout;
    while (rc == kPollTimeout &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(5)) {
        rc = Read(-100);
    }
    EXPECT_EQ(rc, kT8Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(AnyLineHas(e_.Lines('t'), "T8TIMEOUT"));
}

TEST_F(FrameRead, TrickleWithinT8IsReadCompletely) {
    e_.a().EditSettings([&](AcbSettings& cfg) { cfg.t8 = 1; });
    const auto body = Pattern(24);
    const auto frame = Frame(Header(1, 1, 3, true, 0, 9), body);
    // These 16 bytes are the prefix plus 2 body bytes. The remaining 22 follow in 4-byte pieces,
    // the last one 2 bytes, each after a 250 ms wait.
    ASSERT_TRUE(e_.PeerWrite(std::span(frame).first(16)));
    // Six pieces 250 ms apart: longer than T8 in total, never silent for T8.
    auto writer = std::async(std::launch::async, [&] {
        for (std::size_t at = 16; at < frame.size(); at += 4) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            if (!e_.PeerWrite(
                    std::span(frame).subspan(at, std::min<std::size_t>(4, frame.size() - at)))) {
                return false;
            }
        }
        return true;
    });
    EXPECT_EQ(Read(), 24);
    EXPECT_TRUE(writer.get());
    EXPECT_TRUE(std::equal(body.begin(), body.end(), body_.begin()));
}

TEST_F(FrameRead, WakeEndsAnUnlimitedWait) {
    // Timeout 0 blocks, so the read is still pending after 50 ms. It must end with kTerminate once
    // HsmsWakeLink is called.
    auto reader = std::async(std::launch::async, [&] { return Read(0); });
    EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    HsmsWakeLink(e_.a());
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reader.get(), kTerminate);
}

TEST(FrameReadNoSocket, NotOpen) {
    // Without ConnectPeer there is no socket, so both read and write fail with kNotOpen.
    EngineBlock e;
    SecsHeader h;
    std::vector<std::uint8_t> body(10);
    EXPECT_EQ(TCPRead(e.a(), h, body, 10, kPoll), kNotOpen);
    EXPECT_EQ(TCPWrite(e.a(), h, {}), kNotOpen);
}

TEST(FrameTimeout, Conversion) {
    struct Case {
        int in;
        int ms;
    };
    // Negative inputs are taken as milliseconds and positive ones as seconds, and 0 stays 0. So
    // -1000 gives 1000 and 5 gives 5000.
    for (const Case c : {Case{-1000, 1000}, Case{-1, 1}, Case{5, 5000}, Case{0, 0}}) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(FrameTimeoutMs(c.in), c.ms);
    }
}

}  // namespace
}  // namespace qx
