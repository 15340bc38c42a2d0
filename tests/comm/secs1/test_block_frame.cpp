/*
 * Checks the SECS-I block framing helpers against values worked out by hand: how many blocks a
 * body needs, each block's word, the bytes of a header-only block, and how the checksum wraps.
 */
#include <gtest/gtest.h>

#include <vector>

#include "comm/secs1/block_frame.h"
#include "tests/comm/secs1/secs1_rig.h"

namespace qx::test {
namespace {

// A block carries at most 244 body bytes, so 245 bytes take two. 0x8000 marks the last block. The
// numbering option changes only a single-block message, from 0x8000 to 0x8001.
TEST(Secs1BlockFrame, BlockWords) {
    const struct {
        const char* name;
        int length;
        bool numberOne;
        std::vector<std::uint16_t> words;
    } cases[] = {
        {"empty body", 0, false, {0x8000}},
        {"one full block", 244, false, {0x8000}},
        {"one block numbered 1", 10, true, {0x8001}},
        {"245 bytes", 245, false, {0x0001, 0x8002}},
        {"245 bytes, numbering option", 245, true, {0x0001, 0x8002}},
        {"three blocks", 489, false, {0x0001, 0x0002, 0x8003}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int count = BlockCount(c.length);
        ASSERT_EQ(count, static_cast<int>(c.words.size()));
        for (int i = 0; i < count; ++i) EXPECT_EQ(BlockWordOf(i, count, c.numberOne), c.words[i]);
    }
    EXPECT_EQ(BlockCount(kSecs1MaxMessage), 32767);
}

TEST(Secs1BlockFrame, EmptyBodyIsHeaderOnlyBlock) {
    const SecsHeader h = Head(0x8001, 1, 1, true, 0x00010002);
    BlockBuffer wire;
    const std::size_t n = qx::EncodeBlock(h, 0x8000, {}, wire);
    // 13 bytes: the length byte, the 10-byte header and the 2-byte checksum, with no body.
    ASSERT_EQ(n, 13u);
    EXPECT_EQ(wire[0], 10);
    const std::vector<std::uint8_t> header(wire.begin() + 1, wire.begin() + 11);
    EXPECT_EQ(header, (std::vector<std::uint8_t>{0x80, 0x01, 0x81, 0x01, 0x80, 0x00, 0x00, 0x01,
                                                 0x00, 0x02}));
    // 0x80 + 0x01 + 0x81 + 0x01 + 0x80 + 0x01 + 0x02 = 0x186, over the header only.
    EXPECT_EQ(wire[11], 0x01);
    EXPECT_EQ(wire[12], 0x86);
    EXPECT_TRUE(BlockChecksumMatches(std::span(wire.data(), n)));
    // Flipping one bit of a header byte must make the stored checksum fail.
    wire[5] ^= 1;
    EXPECT_FALSE(BlockChecksumMatches(std::span(wire.data(), n)));
}

TEST(Secs1BlockFrame, ChecksumWrapsAt16Bits) {
    const std::vector<std::uint8_t> bytes(300, 0xFF);  // 76500 = 0x12AD4
    EXPECT_EQ(qx::BlockChecksum(bytes), 0x2AD4);
}

}  // namespace
}  // namespace qx::test
