/*
 * Tests the SECS-I helpers against each other and over a pseudo-terminal. The block tests check
 * byte layout, checksum and message numbering without any I/O. The fixture opens a new pty pair
 * per test, gives the master to the peer and plays the far side through the slave. When the
 * exchange allows, that side's bytes are queued before the peer runs; otherwise the peer runs on
 * another thread.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <numeric>
#include <vector>

#include "tests/support/secs1_peer/fd_io.h"
#include "tests/support/secs1_peer/pty_pair.h"
#include "tests/support/secs1_peer/secs1_block.h"
#include "tests/support/secs1_peer/secs1_peer.h"

namespace qx::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::byte> Body(std::size_t n) {
    std::vector<std::byte> body(n);
    // Byte i is i*3+1 cut to 8 bits, so neighbouring bytes differ and misplaced pieces show up;
    // Body(3) is 01 04 07.
    for (std::size_t i = 0; i < n; ++i) body[i] = std::byte(i * 3 + 1);
    return body;
}

std::vector<std::byte> Concat(const std::vector<std::vector<std::byte>>& parts) {
    std::vector<std::byte> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Device 1 with the R-bit, stream 1 with the W-bit, function 1, system bytes 0x00010002.
const BlockHeader kS1F1 = BlockHeader::Make(1, true, 1, true, 1, 0x00010002);

TEST(Secs1Block, LayoutAndChecksum) {
    BlockHeader h = kS1F1;
    h.block_word = kEBit;
    const auto wire = EncodeBlock(h, {});
    // One length byte, 10 header bytes, no data and 2 checksum bytes make 13.
    ASSERT_EQ(wire.size(), 13u);
    EXPECT_EQ(wire[0], std::byte{10});
    const std::vector<std::byte> header_bytes = {
        std::byte{0x80}, std::byte{0x01}, std::byte{0x81}, std::byte{0x01}, std::byte{0x80},
        std::byte{0x00}, std::byte{0x00}, std::byte{0x01}, std::byte{0x00}, std::byte{0x02}};
    // The device word 0x8001, the stream byte 0x81, function 0x01, the block word 0x8000 with only
    // the E-bit, then the system bytes 00 01 00 02.
    EXPECT_EQ(std::vector<std::byte>(wire.begin() + 1, wire.begin() + 11), header_bytes);
    // Checksum over the header only: 0x80+0x01+0x81+0x01+0x80+0x01+0x02 = 0x186.
    EXPECT_EQ(wire[11], std::byte{0x01});
    EXPECT_EQ(wire[12], std::byte{0x86});

    const auto decoded = DecodeBlock(wire);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->header, h);
    EXPECT_TRUE(decoded->checksum_ok);
    const auto bad = DecodeBlock(EncodeBlock(h, Body(5), true));
    ASSERT_TRUE(bad);
    EXPECT_FALSE(bad->checksum_ok);
    // Data still comes back intact when only the checksum is wrong.
    EXPECT_EQ(bad->data, Body(5));

    auto short_wire = wire;
    short_wire.pop_back();
    // One byte short of length+3 is rejected, and so is a length of 9, which is below the header
    // size.
    EXPECT_FALSE(DecodeBlock(short_wire));
    auto low_length = wire;
    low_length[0] = std::byte{9};
    EXPECT_FALSE(DecodeBlock(low_length));
}

TEST(Secs1Block, MessageNumbering) {
    const struct {
        const char* name;
        std::size_t body;
        bool number_one;
        std::vector<std::uint16_t> words;
        std::vector<std::size_t> sizes;
    } cases[] = {
        {"empty", 0, false, {0x8000}, {0}},
        {"single block", 244, false, {0x8000}, {244}},
        {"single block numbered 1", 10, true, {0x8001}, {10}},
        {"245 bytes", 245, false, {0x0001, 0x8002}, {244, 1}},
        {"three blocks", 600, true, {0x0001, 0x0002, 0x8003}, {244, 244, 112}},
    };
    // 244 bytes still fits in one block, 245 spills one byte into block 2, and 600 splits as 244,
    // 244 and 112.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto body = Body(c.body);
        const auto blocks = EncodeMessage(kS1F1, body, c.number_one);
        ASSERT_EQ(blocks.size(), c.words.size());
        std::vector<std::byte> joined;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const auto b = DecodeBlock(blocks[i]);
            ASSERT_TRUE(b);
            EXPECT_EQ(b->header.block_word, c.words[i]);
            EXPECT_EQ(b->data.size(), c.sizes[i]);
            joined.insert(joined.end(), b->data.begin(), b->data.end());
        }
        EXPECT_EQ(joined, body);
    }
}

class Secs1PeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto pair = PtyPair::Open();
        ASSERT_TRUE(pair);
        // The ASSERT in SetUp stops the test when no pseudo-terminal could be opened.
        pty_ = std::move(*pair);
    }
    // The far side of the peer: the raw slave of the pseudo-terminal.
    int line() const { return pty_.slave(); }

    PtyPair pty_;
};

TEST_F(Secs1PeerTest, ReceivesAMessageWithTheHandshake) {
    Secs1Peer peer(pty_.master());
    const auto body = Body(300);
    auto blocks = EncodeMessage(kS1F1, body);
    // The line's side of the conversation, queued up front: ENQ, block, ENQ, block.
    for (const auto& b : blocks) {
        // The pty buffers these bytes, so the peer finds each ENQ and block waiting when it reads,
        // even though it answers only afterwards.
        ASSERT_TRUE(WriteAll(line(), std::vector<std::byte>{kEnq}));
        ASSERT_TRUE(WriteAll(line(), b));
    }
    const auto message = peer.ReceiveMessage(2s);
    ASSERT_TRUE(message) << peer.last_error();
    EXPECT_EQ(message->blocks, 2);
    EXPECT_EQ(message->body, body);
    // 300 bytes need two blocks, so the last block word is E-bit plus 2.
    EXPECT_EQ(message->header.block_word, 0x8002);
    EXPECT_EQ(message->header.system_bytes, kS1F1.system_bytes);
    // The peer's side of the exchange: an EOT after each ENQ and an ACK after each good block.
    EXPECT_EQ(ReadFor(line(), 4, 2s), (std::vector<std::byte>{kEot, kAck, kEot, kAck}));
}

TEST_F(Secs1PeerTest, AnswersABadChecksumWithNak) {
    Secs1Peer peer(pty_.master());
    BlockHeader h = kS1F1;
    h.block_word = kEBit;
    ASSERT_TRUE(WriteAll(line(), std::vector<std::byte>{kEnq}));
    ASSERT_TRUE(WriteAll(line(), EncodeBlock(h, Body(4), true)));
    EXPECT_FALSE(peer.AcceptBlock(2s));
    EXPECT_EQ(peer.last_error(), "bad checksum");
    // The EOT comes before the block is read, and a NAK replaces the ACK.
    EXPECT_EQ(ReadFor(line(), 2, 2s), (std::vector<std::byte>{kEot, kNak}));
}

TEST_F(Secs1PeerTest, SendsAMessageWithTheHandshake) {
    Secs1Peer peer(pty_.master());
    const auto body = Body(245);
    // Answers queued ahead: the peer finds an EOT after each ENQ it sends and an ACK after each
    // block.
    ASSERT_TRUE(WriteAll(line(), std::vector<std::byte>{kEot, kAck, kEot, kAck}));
    ASSERT_TRUE(peer.SendMessage(kS1F1, body, 2s)) << peer.last_error();
    const auto blocks = EncodeMessage(kS1F1, body);
    std::vector<std::byte> want{kEnq};
    want.insert(want.end(), blocks[0].begin(), blocks[0].end());
    want.push_back(kEnq);
    want.insert(want.end(), blocks[1].begin(), blocks[1].end());
    // 245 bytes give two blocks, each preceded by its ENQ.
    EXPECT_EQ(ReadFor(line(), want.size(), 2s), want);
}

TEST_F(Secs1PeerTest, MisbehavesOnRequest) {
    Secs1Peer peer(pty_.master());
    BlockHeader h = kS1F1;
    h.block_word = 0x8001;
    const auto good = EncodeBlock(h, Body(20));

    // A pause inside the block: the first part arrives, then silence, then the rest.
    auto sender = std::async(std::launch::async, [&] {
        // Runs on another thread because SendBlock sleeps through the 150 ms pause while the test
        // reads.
        return peer.SendBlock(h, Body(20), {.pause_after = 5, .pause = 150ms});
    });
    // A quiet time of 60 ms, shorter than the 150 ms pause, ends the read after the first 5 bytes.
    EXPECT_EQ(ReadUntilQuiet(line(), 60ms, 2s).size(), 5u);
    EXPECT_EQ(ReadFor(line(), good.size() - 5, 2s).size(), good.size() - 5);
    ASSERT_TRUE(sender.get());

    // Truncated block, and a repeated block sent as is.
    ASSERT_TRUE(peer.SendBlock(h, Body(20), {.truncate_to = 8}));
    // Only 8 bytes of the block come, then silence.
    EXPECT_EQ(ReadUntilQuiet(line(), 50ms, 2s).size(), 8u);
    ASSERT_TRUE(peer.SendRaw(good));
    ASSERT_TRUE(peer.SendRaw(good));
    // The repeated block arrives twice, unchanged.
    EXPECT_EQ(ReadFor(line(), 2 * good.size(), 2s), Concat({good, good}));
}

TEST_F(Secs1PeerTest, ExpectationsReportWhatHappened) {
    Secs1Peer peer(pty_.master());
    // Nothing has been written yet, so silence holds and the ENQ wait times out.
    EXPECT_TRUE(peer.ExpectSilence(30ms));
    EXPECT_FALSE(peer.ExpectEnq(30ms));
    EXPECT_EQ(peer.last_error(), "expected 0x05, got nothing");
    ASSERT_TRUE(WriteAll(line(), "A"));
    EXPECT_FALSE(peer.ExpectEot(1s));
    // 'A' is 0x41 and the failed expectation uses it up, so it is 'B' that breaks the silence
    // next.
    EXPECT_EQ(peer.last_error(), "expected 0x04, got 0x41");
    ASSERT_TRUE(WriteAll(line(), "B"));
    EXPECT_FALSE(peer.ExpectSilence(1s));

    // A block that stops short is reported as malformed once the gap passes.
    BlockHeader h = kS1F1;
    auto wire = EncodeBlock(h, Body(3));
    // The full 16-byte block is cut to 6: its length byte of 13 promises 15 more bytes, only 5
    // come, and the 50 ms gap then expires.
    wire.resize(6);
    ASSERT_TRUE(WriteAll(line(), wire));
    EXPECT_FALSE(peer.ReadBlock(1s, 50ms));
    EXPECT_EQ(peer.last_error(), "malformed block of 6 bytes");
}

}  // namespace
}  // namespace qx::test
