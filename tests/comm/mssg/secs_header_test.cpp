/*
 * Checks the ten-byte SECS message header. SampleHeader supplies known fields with the R and W
 * bits set, and the tests compare the HSMS and SECS-I wire forms byte by byte, convert them back
 * and read the results through the accessors. Both in-place converters are applied twice to show
 * each undoes itself. The last two tests cover QXSMssgSetHead and QXSMssgGetHead: a round trip at
 * the largest legal values, null outputs, and refusal of fields outside their ranges.
 */
#include "comm/mssg/secs_header.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "util/base/result.h"

namespace qx {
namespace {

using Wire = std::array<std::uint8_t, 10>;

// The top bits of device and stream are set so RBit and WBit have something to find; the accessors
// strip them, giving device 0x123 and stream 1.
SecsHeader SampleHeader() {
    SecsHeader h;
    h.device = 0x8123;  // R-bit, device 0x123
    h.stream = 0x81;    // W-bit, stream 1
    h.function = 13;
    h.source = 0xABCD;
    h.transaction = 0x0102;
    return h;
}

TEST(SecsHeader, HsmsFormSwapsWordsAndLeavesPTypeSTypeAlone) {
    SecsHeader h = SampleHeader();
    h.byte4 = 0x05;  // PType
    h.byte5 = 0x09;  // SType
    Wire wire{};
    HeaderToWireHsms(h, wire);
    // Device 0x8123 goes out big-endian as 0x81,0x23 and source 0xABCD with transaction 0x0102 as
    // bytes 6 to 9, while bytes 4 and 5 are copied as they are.
    EXPECT_EQ(wire, (Wire{0x81, 0x23, 0x81, 13, 0x05, 0x09, 0xAB, 0xCD, 0x01, 0x02}));

    const SecsHeader back = HeaderFromWireHsms(wire);
    // Comparing the whole struct demands that every field comes back, not only those the accessors
    // read.
    EXPECT_EQ(0, std::memcmp(&back, &h, sizeof h));
    EXPECT_EQ(back.PType(), 0x05);
    EXPECT_EQ(back.SType(), 0x09);
    EXPECT_EQ(back.DeviceId(), 0x123);
    EXPECT_TRUE(back.RBit());
    EXPECT_TRUE(back.WBit());
    EXPECT_EQ(back.Stream(), 1);
    // The system bytes join source and transaction: 0xABCD and 0x0102 give 0xABCD0102.
    EXPECT_EQ(back.SystemBytes(), 0xABCD0102u);
    EXPECT_EQ(back.Name(), "S1F13");
}

TEST(SecsHeader, Secs1FormAlsoSwapsTheBlockWord) {
    SecsHeader h = SampleHeader();
    // The top bit of the block word is the E-bit and the rest the block number, so 0x8002 means E
    // set, block 2.
    h.SetBlockWord(0x8002);  // E-bit, block 2
    EXPECT_TRUE(h.EBit());
    EXPECT_EQ(h.BlockNumber(), 2);
    Wire wire{};
    HeaderToWireSecs1(h, wire);
    // Unlike HSMS, SECS-I writes bytes 4 and 5 as one big-endian word: 0x8002 becomes 0x80,0x02.
    EXPECT_EQ(wire, (Wire{0x81, 0x23, 0x81, 13, 0x80, 0x02, 0xAB, 0xCD, 0x01, 0x02}));
    const SecsHeader back = HeaderFromWireSecs1(wire);
    EXPECT_EQ(back.BlockWord(), 0x8002);
}

TEST(SecsHeader, InPlaceConversionsAreTheirOwnInverse) {
    struct Case {
        const char* name;
        void (*convert)(void*) noexcept;
    };
    for (const Case& c : {Case{"hsms", QXSMssgHeadHSMS}, Case{"secs1", QXSMssgHeadSECS}}) {
        SCOPED_TRACE(c.name);
        SecsHeader h = SampleHeader();
        h.SetBlockWord(0x8001);
        Wire memory{};
        // Takes the header's ten bytes in memory form, as the in-place converters see them.
        std::memcpy(memory.data(), &h, 10);
        Wire converted = memory;
        c.convert(converted.data());
        EXPECT_NE(converted, memory);
        // After one conversion the first two bytes must be the device word 0x8123 in big-endian
        // order.
        EXPECT_EQ(converted[0], 0x81);
        EXPECT_EQ(converted[1], 0x23);
        c.convert(converted.data());
        EXPECT_EQ(converted, memory);
    }
    QXSMssgHeadHSMS(nullptr);  // tolerated
}

TEST(SecsHeader, SetHeadAndGetHeadRoundTrip) {
    Wire wire{};
    // These are the largest legal values: rbit 1 with device 32767 fills the first word as
    // 0xFF,0xFF, wbit 1 with stream 127 gives 0xFF, and bytes 4 and 5 stay zero.
    ASSERT_EQ(QXSMssgSetHead(wire.data(), 1, 1, 32767, 127, 255, 0xFFFF, 0x1234), kOk);
    EXPECT_EQ(wire, (Wire{0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF, 0xFF, 0x12, 0x34}));
    int rbit = -1, wbit = -1, devid = -1, stream = -1, function = -1, srcid = -1, xid = -1;
    ASSERT_EQ(QXSMssgGetHead(wire.data(), &rbit, &wbit, &devid, &stream, &function, &srcid, &xid),
              kOk);
    EXPECT_EQ(rbit, 1);
    EXPECT_EQ(wbit, 1);
    EXPECT_EQ(devid, 32767);
    EXPECT_EQ(stream, 127);
    EXPECT_EQ(function, 255);
    EXPECT_EQ(srcid, 0xFFFF);
    EXPECT_EQ(xid, 0x1234);
    // Every output pointer may be null.
    EXPECT_EQ(
        QXSMssgGetHead(wire.data(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        kOk);
}

// The limits checked are device 0 to 32767, stream 0 to 127, function 0 to 255 and source 0 to
// 0xFFFF; a negative transaction and a null buffer are refused as well.
TEST(SecsHeader, SetHeadRefusesFieldsOutOfRange) {
    Wire wire{};
    EXPECT_EQ(QXSMssgSetHead(nullptr, 0, 0, 1, 1, 1, 0, 0), kInvalid);
    EXPECT_EQ(QXSMssgSetHead(wire.data(), 0, 0, 32768, 1, 1, 0, 0), kInvalid);
    EXPECT_EQ(QXSMssgSetHead(wire.data(), 0, 0, 1, 128, 1, 0, 0), kInvalid);
    EXPECT_EQ(QXSMssgSetHead(wire.data(), 0, 0, 1, 1, 256, 0, 0), kInvalid);
    EXPECT_EQ(QXSMssgSetHead(wire.data(), 0, 0, 1, 1, 1, 0x10000, 0), kInvalid);
    EXPECT_EQ(QXSMssgSetHead(wire.data(), 0, 0, 1, 1, 1, 0, -1), kInvalid);
    EXPECT_EQ(
        QXSMssgGetHead(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
        kInvalid);
}

}  // namespace
}  // namespace qx
