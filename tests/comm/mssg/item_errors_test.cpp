// Structure errors while decoding and refusals while building.
#include <gtest/gtest.h>

#include <cstring>

#include "comm/mssg/mssg.h"
#include "mssg_test_util.h"
#include "util/base/result.h"

namespace qx {
namespace {

using test::BodyBuilder;
using test::BodyWalker;
using Bytes = std::vector<std::uint8_t>;

TEST(ItemErrors, StructureErrorsLeaveThePositionAtTheFailingItem) {
    struct Case {
        const char* name;
        Bytes body;
        int result;
        int count;
    };
    // Zero length bytes in the format byte give kWrongState. Overruns give kTooLarge with count
    // taken from the declared length divided by the unit, e.g. U4 with length 8 gives 2.
    const Case cases[] = {
        {"illegal format code", {0x0D, 0x01, 0x00}, kInvalid, 0},
        {"illegal code 077", {0xFD, 0x00}, kInvalid, 0},
        {"length byte count 0", {0x20, 0x01, 0x02}, kWrongState, 0},
        {"item overruns the body", {0x21, 0x05, 0x01, 0x02}, kTooLarge, 5},
        {"U4 overruns, count by unit", {0xB1, 0x08, 0, 0, 0, 1}, kTooLarge, 2},
        {"list longer than the body", {0x01, 0x05}, kTooLarge, 5},
        {"length bytes cut off", {0x23, 0x00}, kTooLarge, 0},
        {"022 without its code bytes", {0x49, 0x01, 0x00}, kTooLarge, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BodyWalker w(c.body);
        const auto first = w.Next();
        EXPECT_EQ(first.result, c.result);
        EXPECT_EQ(first.count, c.count);
        // The position stays at the start of the failing item, and xerr keeps the same code.
        EXPECT_EQ(w.ctx().position, 0);
        EXPECT_EQ(w.ctx().xerr, c.result);
        EXPECT_EQ(w.Next().result, c.result);  // a walk stops at the first error
    }
}

TEST(ItemErrors, ErrorAfterGoodItemsKeepsTheirValues) {
    // A one-element U1 item with value 7, followed by a head that has zero length bytes.
    const Bytes body{0xA5, 0x01, 0x07, 0x20, 0x00};
    BodyWalker w(body);
    const auto d = w.Next();
    ASSERT_EQ(d.result, kOk);
    EXPECT_EQ(d.values[0], 7);
    EXPECT_EQ(w.Next().result, kWrongState);
    // 3 is where the bad item starts, right after the three bytes of the good one.
    EXPECT_EQ(w.ctx().position, 3);
}

TEST(ItemErrors, U2WithThreeDataBytesIsOneElementAndTheStrayByteIsSkipped) {
    // U2 with 3 data bytes: the single element is 0102, the odd byte 03 is skipped, and the binary
    // item AA after it is still read.
    const Bytes body{0xA9, 0x03, 0x01, 0x02, 0x03, 0x21, 0x01, 0xAA};
    BodyWalker w(body);
    const auto d = w.Next();
    ASSERT_EQ(d.result, kOk);
    EXPECT_EQ(d.count, 1);
    std::uint16_t v;
    std::memcpy(&v, d.values.data(), 2);
    EXPECT_EQ(v, 0x0102);
    const auto next = w.Next();
    ASSERT_EQ(next.result, kOk);
    EXPECT_EQ(next.values[0], 0xAA);
}

TEST(ItemErrors, MissingValueBufferReportsTheItemAndStaysOnIt) {
    const Bytes body{0xB1, 0x04, 0, 0, 0x03, 0xE9};
    BodyWalker w(body);
    // A zero-size value buffer gives kFull, still fills in count and unit, and leaves the position
    // on the item, so the next call can retry with room.
    const auto probe = w.Next(0);
    EXPECT_EQ(probe.result, kFull);
    EXPECT_EQ(probe.count, 1);
    EXPECT_EQ(probe.unit, 4);
    EXPECT_EQ(w.ctx().position, 0);
    const auto d = w.Next();
    ASSERT_EQ(d.result, kOk);
    std::uint32_t v;
    std::memcpy(&v, d.values.data(), 4);
    EXPECT_EQ(v, 1001u);
}

TEST(ItemErrors, SmallValueBufferKeepsWhatFitsAndMovesOn) {
    struct Case {
        const char* name;
        Bytes body;
        int size;
        Bytes kept;  // host-order bytes expected at the start of the buffer
    };
    const std::uint16_t first = 0x0102;
    Bytes firstHost(2);
    std::memcpy(firstHost.data(), &first, 2);
    // A 3-byte buffer holds only the first whole U2 element, and text keeps size - 1 characters
    // plus the NUL. Each body ends with an empty list to show the walk moved past the cut item.
    const Case cases[] = {
        {"U2 partial element",
         {0xA9, 0x06, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x01, 0x00},
         3,
         firstHost},
        {"binary", {0x21, 0x03, 1, 2, 3, 0x01, 0x00}, 2, {1, 2}},
        {"text needs room for its NUL", {0x41, 0x03, 'a', 'b', 'c', 0x01, 0x00}, 3, {'a', 'b', 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BodyWalker w(c.body);
        const auto d = w.Next(c.size);
        EXPECT_EQ(d.result, kFull);
        EXPECT_EQ(Bytes(d.values.begin(), d.values.begin() + static_cast<long>(c.kept.size())),
                  c.kept);
        const auto next = w.Next();
        EXPECT_EQ(next.result, kOk);  // the empty list behind it
        EXPECT_EQ(next.unit, 0);
    }
}

TEST(ItemErrors, ItemThatDoesNotFitLeavesTheBodyUnchanged) {
    BodyBuilder b(8);
    const std::uint32_t one = 1;
    // In the 8-byte buffer the U1 item leaves 5 bytes; the 10-byte U4 item and the 8-byte ASCII
    // item forced to three length bytes both fail without changing the bytes or the length.
    ASSERT_EQ(b.Put(FormatCode::kU1, 1, &one), kOk);  // 3 bytes
    const Bytes before = b.raw();
    const std::uint32_t two[2] = {1, 2};
    EXPECT_EQ(b.Put(FormatCode::kU4, 2, two), kFull);               // 10 bytes
    EXPECT_EQ(b.Put(FormatCode::kAscii, 4, "abcd", 0x300), kFull);  // 8 bytes
    EXPECT_EQ(b.raw(), before);
    EXPECT_EQ(b.Length(), 3);
    // Head of 2 plus "abc" uses exactly the 5 bytes left.
    EXPECT_EQ(b.Put(FormatCode::kAscii, 3, "abc"), kOk);  // exactly fills the buffer
    EXPECT_EQ(b.End().size(), 8u);
}

TEST(ItemErrors, BuildingRefusesBadItems) {
    struct Case {
        const char* name;
        std::uint32_t itemType;
        int count;
        bool withValues;
    };
    // Item types are octal: 003 is no format, 0x48 is above 077, 051 with count 2 needs values,
    // counts below zero are refused, and a list of 0x1000000 elements needs more than three length
    // bytes.
    const Case cases[] = {
        {"illegal format code", 003, 0, false},
        {"format above 077", 0x48, 0, false},
        {"values missing", 051, 2, false},
        {"negative count", 051, -1, true},
        {"list count beyond three length bytes", 000, 0x1000000, false},
    };
    const std::uint8_t values[4] = {};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes body(16, 0xEE);
        MssgPutContext ctx;
        ASSERT_EQ(QXSMssgPutInit(&ctx, 0, body.data(), 16, nullptr), kOk);
        EXPECT_EQ(QXSMssgPutItem(&ctx, 0, body.data(), c.itemType, c.count,
                                 c.withValues ? values : nullptr),
                  kInvalid);
        EXPECT_EQ(ctx.xerr, kInvalid);
        // After a refused item the context stays open, PutEnd reports length 0, and the 0xEE fill
        // is untouched.
        EXPECT_EQ(QXSMssgPutEnd(&ctx), 0);
        EXPECT_EQ(body, Bytes(16, 0xEE));
    }
}

TEST(ItemErrors, ClosedContextsAnswerNotOpen) {
    Bytes body(16);
    // A put context that was never started answers kNotOpen, as do one already ended and a null
    // pointer.
    MssgPutContext put;
    EXPECT_EQ(QXSMssgPutItem(&put, 0, body.data(), 051, 0, nullptr), kNotOpen);
    EXPECT_EQ(QXSMssgPutEnd(&put), kNotOpen);
    ASSERT_EQ(QXSMssgPutInit(&put, 0, body.data(), 16, nullptr), kOk);
    EXPECT_EQ(QXSMssgPutEnd(&put), 0);
    EXPECT_EQ(QXSMssgPutEnd(&put), kNotOpen);
    EXPECT_EQ(QXSMssgPutItem(nullptr, 0, body.data(), 051, 0, nullptr), kNotOpen);

    auto get = std::make_unique<MssgGetContext>();
    std::uint8_t value[4];
    EXPECT_EQ(QXSMssgGetItem(get.get(), 0, body.data(), nullptr, nullptr, nullptr, value, 4),
              kNotOpen);
    EXPECT_EQ(QXSMssgGetEnd(get.get()), kNotOpen);
    // A two-byte body starts fine; after GetEnd the context answers kNotOpen again.
    ASSERT_EQ(QXSMssgGetInit(get.get(), 0, body.data(), 2, nullptr), kOk);
    EXPECT_EQ(QXSMssgGetEnd(get.get()), kOk);
    EXPECT_EQ(QXSMssgGetItem(get.get(), 0, body.data(), nullptr, nullptr, nullptr, value, 4),
              kNotOpen);
}

TEST(ItemErrors, StartRefusesBadArguments) {
    Bytes body(4);
    MssgPutContext put;
    // A null context, a negative size or a null body is refused with kInvalid, for put and get
    // alike.
    EXPECT_EQ(QXSMssgPutInit(nullptr, 0, body.data(), 4, nullptr), kInvalid);
    EXPECT_EQ(QXSMssgPutInit(&put, 0, body.data(), -1, nullptr), kInvalid);
    EXPECT_EQ(QXSMssgPutInit(&put, 0, nullptr, 4, nullptr), kInvalid);
    auto get = std::make_unique<MssgGetContext>();
    EXPECT_EQ(QXSMssgGetInit(get.get(), 0, body.data(), -1, nullptr), kInvalid);
    EXPECT_EQ(QXSMssgGetInit(get.get(), 0, nullptr, 4, nullptr), kInvalid);
    EXPECT_EQ(QXSMssgGetInit(nullptr, 0, body.data(), 4, nullptr), kInvalid);
}

}  // namespace
}  // namespace qx
