// 232CRead against a scripted peer, over a pseudo-terminal and over TCP.
#include <gtest/gtest.h>

#include <future>

#include "tests/comm/secs1/secs1_rig.h"
#include "util/base/result.h"

namespace qx::test {
namespace {

using Clock = std::chrono::steady_clock;

const SecsHeader kS1F1 = Head(0x0001, 1, 1, true, 0x00010002);

class Secs1Receive : public ::testing::TestWithParam<Wire> {};

TEST_P(Secs1Receive, SingleBlockNumbers) {
    const struct {
        const char* name;
        std::uint16_t word;
        int rc;
    } cases[] = {
        {"number 0", 0x8000, 3},
        {"number 1", 0x8001, 3},
        {"number 2", 0x8002, kIllegalBlock},
    };
    // T1 well above the silence the test checks, so that a slow test thread
    // still looks before the refusal comes.
    RigSettings s;
    s.t1 = 400;
    Rig rig(GetParam(), s);
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = ReadAsync(rig);
        const auto data = AsBytes(Body(3));
        ASSERT_TRUE(rig.peer().SendEnq());
        ASSERT_TRUE(rig.peer().ExpectEot(2s)) << rig.peer().last_error();
        ASSERT_TRUE(rig.peer().SendBlock(PeerHead(kS1F1, c.word), data));
        if (c.rc >= 0) {
            EXPECT_TRUE(rig.peer().ExpectAck(2s)) << rig.peer().last_error();
        } else {
            // The illegal block is refused only after the line fell silent.
            EXPECT_TRUE(rig.peer().ExpectSilence(50ms)) << rig.peer().last_error();
            EXPECT_TRUE(rig.peer().ExpectNak(2s)) << rig.peer().last_error();
        }
        const Received r = read.Get();
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.head.BlockWord(), c.word);
        if (c.rc >= 0) {
            EXPECT_EQ(r.body, Body(3));
            EXPECT_EQ(r.head.SystemBytes(), kS1F1.SystemBytes());
            EXPECT_EQ(r.head.stream, kS1F1.stream);
        }
    }
}

TEST_P(Secs1Receive, TwoBlockMessage) {
    Rig rig(GetParam());
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    auto read = ReadAsync(rig);
    const auto body = Body(245);
    ASSERT_TRUE(rig.peer().SendMessage(PeerHead(kS1F1, 0), AsBytes(body), 2s))
        << rig.peer().last_error();
    const Received r = read.Get();
    EXPECT_EQ(r.rc, 245);
    EXPECT_EQ(r.body, body);
    EXPECT_EQ(r.head.BlockWord(), 0x8002);
    EXPECT_EQ(r.head.function, 1);
    // Line-control lines of the receive side (kind 13, level 6), and the message.
    for (const char* tail : {"13: 6:Receive :05:ENQ", "13: 6:Send    :04:EOT",
                             "13: 6:Receive :fe:LEN= 254", "13: 6:Send    :06:ACK"}) {
        EXPECT_TRUE(rig.trace().HasLineEndingWith(tail)) << tail;
    }
    bool message = false;
    for (const auto& line : rig.trace().Lines()) {
        message |=
            line.find("RECEIVE") != std::string::npos && line.find("S1F1") != std::string::npos;
    }
    EXPECT_TRUE(message);
}

TEST_P(Secs1Receive, BadChecksumIsNakedAtOnceAndRetransmissionCompletes) {
    RigSettings s;
    s.t1 = 1000;  // a NAK that waited for silence would come far too late
    Rig rig(GetParam(), s);
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    auto read = ReadAsync(rig);
    const auto data = AsBytes(Body(20));
    const BlockHeader h = PeerHead(kS1F1, 0x8000);
    ASSERT_TRUE(rig.peer().SendEnq());
    ASSERT_TRUE(rig.peer().ExpectEot(2s));
    const auto sent = Clock::now();
    ASSERT_TRUE(rig.peer().SendBlock(h, data, {.bad_checksum = true}));
    ASSERT_TRUE(rig.peer().ExpectNak(2s)) << rig.peer().last_error();
    EXPECT_LT(Clock::now() - sent, std::chrono::milliseconds(s.t1));
    ASSERT_TRUE(rig.peer().SendBlockHandshake(EncodeBlock(h, data), 2s)) << rig.peer().last_error();
    const Received r = read.Get();
    EXPECT_EQ(r.rc, 20);
    EXPECT_EQ(r.body, Body(20));
}

// A block resent because its ACK was lost is confirmed again and dropped.
TEST_P(Secs1Receive, DuplicateBlockIsAckedAndDropped) {
    Rig rig(GetParam());
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    auto read = ReadAsync(rig);
    const auto body = AsBytes(Body(245));
    const auto blocks = EncodeMessage(PeerHead(kS1F1, 0), body);
    ASSERT_EQ(blocks.size(), 2u);
    ASSERT_TRUE(rig.peer().SendBlockHandshake(blocks[0], 2s)) << rig.peer().last_error();
    ASSERT_TRUE(rig.peer().SendBlockHandshake(blocks[0], 2s)) << rig.peer().last_error();
    ASSERT_TRUE(rig.peer().SendBlockHandshake(blocks[1], 2s)) << rig.peer().last_error();
    const Received r = read.Get();
    EXPECT_EQ(r.rc, 245);  // the copy was not appended
    EXPECT_EQ(r.body, Body(245));
}

// The last block of a message resent after the message was delivered: ACK, no
// second delivery, and no T4 timeout while the line is idle again; the next
// message (other system bytes) is received normally.
TEST_P(Secs1Receive, LastBlockResentAfterMessageIsNotDeliveredAgain) {
    Rig rig(GetParam());
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    const auto blocks = EncodeMessage(PeerHead(kS1F1, 0), AsBytes(Body(245)));
    ASSERT_EQ(blocks.size(), 2u);
    {
        auto read = ReadAsync(rig);
        for (const auto& b : blocks) {
            ASSERT_TRUE(rig.peer().SendBlockHandshake(b, 2s)) << rig.peer().last_error();
        }
        EXPECT_EQ(read.Get().rc, 245);
    }
    auto read = ReadAsync(rig);
    ASSERT_TRUE(rig.peer().SendBlockHandshake(blocks[1], 2s)) << rig.peer().last_error();
    // Well past T4 (400 ms): still waiting for a message, not failed.
    EXPECT_FALSE(read.Ready(800ms));
    const SecsHeader next = Head(0x0001, 1, 1, true, 0x00010003);
    ASSERT_TRUE(rig.peer().SendMessage(PeerHead(next, 0), AsBytes(Body(7)), 2s))
        << rig.peer().last_error();
    const Received r = read.Get();
    EXPECT_EQ(r.rc, 7);
    EXPECT_EQ(r.head.SystemBytes(), next.SystemBytes());
    EXPECT_EQ(r.body, Body(7));
}

TEST_P(Secs1Receive, LengthByteNineIsRefusedAfterT1Silence) {
    RigSettings s;
    s.t1 = 150;
    Rig rig(GetParam(), s);
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    auto read = ReadAsync(rig);
    ASSERT_TRUE(rig.peer().SendEnq());
    ASSERT_TRUE(rig.peer().ExpectEot(2s));
    const std::vector<std::byte> junk = {std::byte{9}, std::byte{1}, std::byte{2}, std::byte{3}};
    // Bytes keep coming for a while: the silence must be counted from the last one.
    ASSERT_TRUE(rig.peer().SendRaw(junk, {.pause_after = 2, .pause = 100ms}));
    const auto last = Clock::now();
    ASSERT_TRUE(rig.peer().ExpectNak(3s)) << rig.peer().last_error();
    EXPECT_GE(Clock::now() - last, std::chrono::milliseconds(s.t1));
    const Received r = read.Get();
    EXPECT_EQ(r.rc, kSecs1Protocol);
}

// Block bytes may come in pieces: each gap between characters is bounded by T1
// (300 ms here), not by T2 (1 s). A block that stops for longer is answered NAK
// like a bad checksum before the sender's own T2 runs out, so its retry (ENQ)
// is never taken for block data, and the retransmission completes the message.
TEST_P(Secs1Receive, BlockInPiecesAndCharacterGap) {
    const struct {
        const char* name;
        BlockFault fault;
        bool accepted;
    } cases[] = {
        {"gap after the length byte", {.pause_after = 1, .pause = 40ms}, true},
        {"gap inside the header", {.pause_after = 6, .pause = 40ms}, true},
        {"gap inside the data", {.pause_after = 200, .pause = 40ms}, true},
        {"gap inside the checksum", {.pause_after = 256, .pause = 40ms}, true},
        {"stops longer than T1", {.truncate_to = 100}, false},
    };
    RigSettings s;
    s.t1 = 300;
    s.t2 = 20;  // 1 s
    Rig rig(GetParam(), s);
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    const auto body = Body(244);
    std::uint32_t system = kS1F1.SystemBytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is a new message: a repeated header would be a duplicate.
        const SecsHeader h = Head(0x0001, 1, 1, true, ++system);
        const auto wire = EncodeBlock(PeerHead(h, 0x8001), AsBytes(body));
        ASSERT_EQ(wire.size(), 257u);
        auto read = ReadAsync(rig);
        ASSERT_TRUE(rig.peer().SendEnq());
        ASSERT_TRUE(rig.peer().ExpectEot(2s)) << rig.peer().last_error();
        ASSERT_TRUE(rig.peer().SendRaw(wire, c.fault));
        if (c.accepted) {
            EXPECT_TRUE(rig.peer().ExpectAck(2s)) << rig.peer().last_error();
        } else {
            const auto last = Clock::now();
            EXPECT_TRUE(rig.peer().ExpectNak(s.t2 * kSecond)) << rig.peer().last_error();
            EXPECT_GE(Clock::now() - last, std::chrono::milliseconds(s.t1) - 10ms);
            EXPECT_FALSE(read.Ready());  // the message is still in progress
            ASSERT_TRUE(rig.peer().SendBlockHandshake(wire, 2s)) << rig.peer().last_error();
        }
        const Received r = read.Get();
        EXPECT_EQ(r.rc, 244);
        EXPECT_EQ(r.body, body);
    }
}

TEST_P(Secs1Receive, TimeoutsOnAFirstBlock) {
    const struct {
        const char* name;
        std::vector<std::byte> sent;  // after EOT
        int rc;
        const char* trace;
    } cases[] = {
        {"no length byte", {}, kT2Timeout, ":T2TIMEOUT"},
        {"length byte only", {std::byte{20}}, kT1Timeout, ":T1TIMEOUT"},
    };
    Rig rig(GetParam());
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = ReadAsync(rig);
        ASSERT_TRUE(rig.peer().SendEnq());
        ASSERT_TRUE(rig.peer().ExpectEot(2s));
        ASSERT_TRUE(rig.peer().Send(c.sent));
        EXPECT_TRUE(rig.peer().ExpectNak(3s)) << rig.peer().last_error();
        EXPECT_EQ(read.Get().rc, c.rc);
        EXPECT_TRUE(rig.trace().HasLineEndingWith(c.trace));
    }
}

// A first block refused with NAK leaves the line idle: when the sender does not
// try again, no T4 runs out and no second NAK goes on the line; the next
// message is received normally.
TEST_P(Secs1Receive, RefusedFirstBlockLeavesTheLineIdle) {
    Rig rig(GetParam());
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    auto read = ReadAsync(rig);
    ASSERT_TRUE(rig.peer().SendEnq());
    ASSERT_TRUE(rig.peer().ExpectEot(2s));
    ASSERT_TRUE(
        rig.peer().SendBlock(PeerHead(kS1F1, 0x8001), AsBytes(Body(20)), {.bad_checksum = true}));
    ASSERT_TRUE(rig.peer().ExpectNak(2s)) << rig.peer().last_error();
    // Twice T4 (400 ms): nothing on the line, the read still waits.
    EXPECT_TRUE(rig.peer().ExpectSilence(800ms)) << rig.peer().last_error();
    EXPECT_FALSE(read.Ready());
    const SecsHeader next = Head(0x0001, 1, 1, true, 0x00010003);
    ASSERT_TRUE(rig.peer().SendMessage(PeerHead(next, 0), AsBytes(Body(7)), 2s))
        << rig.peer().last_error();
    const Received r = read.Get();
    EXPECT_EQ(r.rc, 7);
    EXPECT_EQ(r.head.SystemBytes(), next.SystemBytes());
}

// A second block that fails on the line (cut short, bad checksum, no length
// byte, a length byte alone or out of range) is refused with NAK and the
// message goes on: the sender's retry of that block completes it, body whole.
TEST_P(Secs1Receive, FailedBlockInsideAMessageIsRetried) {
    const struct {
        const char* name;
        BlockFault fault;
        bool replace;                   // send `instead` in place of the block
        std::vector<std::byte> instead;
    } cases[] = {
        {"cut short (T1)", {.truncate_to = 100}, false, {}},
        {"bad checksum", {.bad_checksum = true}, false, {}},
        {"no length byte (T2)", {}, true, {}},
        {"length byte alone (T1)", {}, true, {std::byte{254}}},
        {"length byte below 10", {}, true, {std::byte{5}, std::byte{1}, std::byte{2}}},
        {"length byte above 254", {}, true, {std::byte{255}, std::byte{1}}},
    };
    RigSettings s;
    s.t1 = 150;
    s.t2 = 20;  // 1 s: a NAK for a cut block must come well before it
    s.t4 = 80;  // 4 s: the retry comes within it
    Rig rig(GetParam(), s);
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    const auto body = Body(600);
    std::uint32_t system = kS1F1.SystemBytes();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SecsHeader h = Head(0x0001, 1, 1, true, ++system);
        const auto blocks = EncodeMessage(PeerHead(h, 0), AsBytes(body));
        ASSERT_EQ(blocks.size(), 3u);
        auto read = ReadAsync(rig);
        ASSERT_TRUE(rig.peer().SendBlockHandshake(blocks[0], 2s)) << rig.peer().last_error();
        ASSERT_TRUE(rig.peer().SendEnq());
        ASSERT_TRUE(rig.peer().ExpectEot(2s)) << rig.peer().last_error();
        std::vector<std::byte> wrong = c.replace ? c.instead : blocks[1];
        if (c.fault.bad_checksum) wrong.back() ^= std::byte{0x01};
        if (c.fault.truncate_to > 0) wrong.resize(c.fault.truncate_to);
        if (!wrong.empty()) {
            ASSERT_TRUE(rig.peer().Send(wrong));
        }
        EXPECT_TRUE(rig.peer().ExpectNak(2 * s.t2 * kSecond)) << rig.peer().last_error();
        EXPECT_FALSE(read.Ready());
        for (std::size_t i = 1; i < blocks.size(); ++i) {
            ASSERT_TRUE(rig.peer().SendBlockHandshake(blocks[i], 2s)) << rig.peer().last_error();
        }
        const Received r = read.Get();
        EXPECT_EQ(r.rc, 600);
        EXPECT_EQ(r.body, body);
    }
}

TEST_P(Secs1Receive, T4TimeoutBetweenBlocks) {
    Rig rig(GetParam());
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    auto read = ReadAsync(rig);
    const auto blocks = EncodeMessage(PeerHead(kS1F1, 0), AsBytes(Body(300)));
    ASSERT_TRUE(rig.peer().SendBlockHandshake(blocks[0], 2s)) << rig.peer().last_error();
    EXPECT_TRUE(rig.peer().ExpectNak(3s)) << rig.peer().last_error();
    EXPECT_EQ(read.Get().rc, kT4Timeout);
}

TEST_P(Secs1Receive, MessageLargerThanBuffers) {
    RigSettings s;
    s.xmsgsize = 300;
    Rig rig(GetParam(), s);
    ASSERT_TRUE(rig.ok()) << rig.open_rc();
    {
        SCOPED_TRACE("larger than the caller's buffer: the part that fits");
        auto read = ReadAsync(rig, 100);
        ASSERT_TRUE(rig.peer().SendMessage(PeerHead(kS1F1, 0), AsBytes(Body(245)), 2s));
        const Received r = read.Get();
        EXPECT_EQ(r.rc, kTooLarge);
    }
    {
        SCOPED_TRACE("larger than XMSGSIZE: refused at the block that overflows");
        auto read = ReadAsync(rig);
        const auto blocks = EncodeMessage(PeerHead(kS1F1, 0), AsBytes(Body(600)));
        ASSERT_TRUE(rig.peer().SendBlockHandshake(blocks[0], 2s));
        ASSERT_TRUE(rig.peer().SendEnq());
        ASSERT_TRUE(rig.peer().ExpectEot(2s));
        ASSERT_TRUE(rig.peer().SendRaw(blocks[1]));
        EXPECT_TRUE(rig.peer().ExpectNak(3s)) << rig.peer().last_error();
        EXPECT_EQ(read.Get().rc, kTooLarge);
    }
}

INSTANTIATE_TEST_SUITE_P(Wires, Secs1Receive, ::testing::Values(Wire::kSerial, Wire::kTcp),
                         [](const auto& param_info) { return WireName(param_info.param); });

}  // namespace
}  // namespace qx::test
