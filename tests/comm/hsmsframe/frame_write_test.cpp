/*
 * Checks TCPWrite against the bytes a connected peer receives. Each call must put exactly one
 * frame on the socket. It must log a SEND trace before writing and an error trace once writes
 * start failing. The frame it writes must decode through TCPRead into the same header and body.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "comm/hsmsframe/hsms_frame.h"
#include "tests/support/engine_block/engine_block.h"
#include "util/base/result.h"

namespace qx {
namespace {

using test::EngineBlock;
using test::Frame;
using test::Header;

TEST(FrameWrite, PrefixAndBodyAsOnTheWire) {
    struct Case {
        const char* name;
        SecsHeader head;
        std::size_t body;
    };
    // The cases cover an empty body, a single byte and 10000 bytes. Body bytes count up modulo
    // 256, so a shifted or reordered byte changes the comparison.
    const Case cases[] = {
        {"header only", Header(0xFFFF, 0, 0, false, 1, 0x7FFF0001), 0},
        {"one byte", Header(1, 1, 1, true, 0, 0x00000002), 1},
        {"ten kilobytes", Header(0x8001, 6, 11, true, 0, 0x12345678), 10000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineBlock e;
        e.ConnectPeer();
        std::vector<std::uint8_t> body(c.body);
        for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i);
        ASSERT_EQ(TCPWrite(e.a(), c.head, body), static_cast<int>(c.body));
        // The peer reads exactly 14 bytes plus the body, which is 10014 bytes for the ten-kilobyte
        // case. Those bytes must match what Frame builds from the same header and body.
        EXPECT_EQ(e.PeerRead(14 + c.body), Frame(c.head, body));
        EXPECT_TRUE(e.PeerRead(1, 50).empty()) << "nothing beyond the frame";
    }
}

TEST(FrameWrite, SendRecordBeforeAndErrorRecordOnFailure) {
    EngineBlock e;
    e.ConnectPeer();
    ASSERT_EQ(TCPWrite(e.a(), Header(1, 1, 1, true, 0, 5), {}), 0);
    auto lines = e.Lines('t');
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("SEND"), std::string::npos);
    EXPECT_NE(lines[0].find("S1F1"), std::string::npos);

    e.PeerAbort();
    // The first write may still be taken by the stack; the reset shows up soon after.
    int rc = 0;
    // Up to 50 attempts give the reset time to surface; the loop stops at the first negative
    // return.
    for (int i = 0; i < 50 && rc >= 0; ++i) rc = TCPWrite(e.a(), Header(1, 1, 1, true, 0, 6), {});
    EXPECT_LT(rc, 0);
    lines = e.Lines('t');
    EXPECT_NE(lines.back().find("[ERROR] SEND"), std::string::npos) << lines.back();
}

TEST(FrameWrite, EchoedFrameReadsBackUnchanged) {
    EngineBlock e;
    e.ConnectPeer();
    const std::vector<std::uint8_t> body(500, 0x5A);
    const SecsHeader h = Header(2, 5, 1, true, 0, 0x00010009);
    ASSERT_EQ(TCPWrite(e.a(), h, body), 500);
    ASSERT_TRUE(e.PeerWrite(e.PeerRead(14 + body.size())));
    SecsHeader got;
    std::vector<std::uint8_t> out(1000);
    ASSERT_EQ(TCPRead(e.a(), got, out, 1000, -1000), 500);
    // The header is compared byte by byte, so every field must survive the round trip through the
    // peer.
    EXPECT_EQ(std::memcmp(&got, &h, sizeof h), 0);
    EXPECT_TRUE(std::equal(body.begin(), body.end(), out.begin()));
}

}  // namespace
}  // namespace qx
