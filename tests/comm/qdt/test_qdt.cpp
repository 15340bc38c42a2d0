/*
 * Tests the QDT record: a 26-byte head holding the request, mode, result, xmod, xpr0, xpr1, the
 * body length and a SECS header, followed when there is a body by the body and two spare zero
 * bytes. QdtBuild writes a record into a buffer and returns its length; QdtRead fills a QdtHead
 * and a span over the body and returns the body length or an error. The tests check the round
 * trip, the byte layout, cut or corrupt records, the request chosen for a send mode, and a trip
 * through an in-process queue.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "comm/qdt/qdt.h"
#include "queue/store/queue.h"
#include "util/base/result.h"

namespace qx {
namespace {

// Every field gets its own value, and xpr1[0] is negative, so a byte put in the wrong place or a
// lost sign shows up after a round trip.
QdtHead SampleHead() {
    QdtHead h;
    h.req = kReqData;
    h.mode = kQdtModePostResult | kQdtModeNoStateCheck;
    h.rtn = -19;
    h.xmod[0] = 0xA1;
    h.xmod[1] = 0xA2;
    h.xpr0[0] = 0xB1;
    h.xpr0[1] = 0xB2;
    h.xpr1[0] = -2;
    h.xpr1[1] = 0x1234;
    h.header.device = 0x8001;
    h.header.stream = 0x81;
    h.header.function = 13;
    h.header.byte4 = 0;
    h.header.byte5 = 0;
    h.header.SetSystemBytes(0x7FFF0042);
    return h;
}

// len is checked against the given body length because SampleHead never sets it; QdtBuild fills it
// in.
void ExpectSameHead(const QdtHead& got, const QdtHead& want, int len) {
    EXPECT_EQ(got.req, want.req);
    EXPECT_EQ(got.mode, want.mode);
    EXPECT_EQ(got.rtn, want.rtn);
    EXPECT_EQ(got.len, len);
    EXPECT_EQ(std::memcmp(got.xmod, want.xmod, 2), 0);
    EXPECT_EQ(std::memcmp(got.xpr0, want.xpr0, 2), 0);
    EXPECT_EQ(got.xpr1[0], want.xpr1[0]);
    EXPECT_EQ(got.xpr1[1], want.xpr1[1]);
    EXPECT_EQ(std::memcmp(&got.header, &want.header, sizeof(SecsHeader)), 0);
}

TEST(QdtTest, RoundTripWithAndWithoutBody) {
    const std::vector<std::uint8_t> body = {0x41, 0x03, 'a', 'b', 'c'};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> body;
        int put_length;
    };
    // 26 is the bare head, and 5 + 28 is the 5 body bytes plus the head and the two spare bytes.
    const Case cases[] = {
        {"event without body", {}, 26},
        {"message with body", body, 5 + 28},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 0xEE fill shows any byte QdtBuild leaves untouched.
        std::vector<std::uint8_t> buf(QdtReadBufferSize(64), 0xEE);
        const QdtHead head = SampleHead();
        ASSERT_EQ(QdtBuild(buf, head, c.body), c.put_length);

        QdtHead got;
        std::span<const std::uint8_t> got_body;
        ASSERT_EQ(
            QdtRead(std::span(buf).first(static_cast<std::size_t>(c.put_length)), got, got_body),
            static_cast<int>(c.body.size()));
        ExpectSameHead(got, head, static_cast<int>(c.body.size()));
        EXPECT_EQ(std::vector<std::uint8_t>(got_body.begin(), got_body.end()), c.body);
    }
}

TEST(QdtTest, HeadLayout) {
    std::vector<std::uint8_t> buf(64, 0xEE);
    const QdtHead head = SampleHead();
    const std::uint8_t body[] = {1, 2, 3};
    // Layout checked below: request at 0, mode at 1, rtn as int16 at 2, len as int32 at 4, xmod at
    // 8, xpr0 at 10, xpr1 at 12 and 14, the 10-byte header at 16 and the body from 26, all in
    // native byte order.
    ASSERT_EQ(QdtBuild(buf, head, body), 31);
    EXPECT_EQ(buf[0], kReqData);
    EXPECT_EQ(buf[1], 3);
    std::int16_t rtn;
    std::memcpy(&rtn, &buf[2], 2);
    EXPECT_EQ(rtn, -19);
    std::int32_t len;
    std::memcpy(&len, &buf[4], 4);
    EXPECT_EQ(len, 3);
    EXPECT_EQ(buf[8], 0xA1);
    EXPECT_EQ(buf[11], 0xB2);
    std::int16_t xpr1;
    std::memcpy(&xpr1, &buf[14], 2);
    EXPECT_EQ(xpr1, 0x1234);
    EXPECT_EQ(std::memcmp(&buf[16], &head.header, 10), 0);
    EXPECT_EQ(buf[26], 1);
    EXPECT_EQ(buf[28], 3);
    EXPECT_EQ(buf[29], 0);  // the two spare bytes
    EXPECT_EQ(buf[30], 0);
    EXPECT_EQ(buf[31], 0xEE);
}

TEST(QdtTest, MalformedRecords) {
    std::vector<std::uint8_t> buf(64);
    const std::uint8_t body[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_EQ(QdtBuild(buf, SampleHead(), body), 38);

    QdtHead got;
    std::span<const std::uint8_t> got_body;
    // Cut by a queue slot: the head and the bytes present are still delivered.
    EXPECT_EQ(QdtRead(std::span(buf).first(30), got, got_body), kTooLarge);
    EXPECT_EQ(got.len, 10);
    EXPECT_EQ(got_body.size(), 4u);
    // Fewer than 26 bytes cannot hold the head, so the result is kInvalid with an empty body.
    EXPECT_EQ(QdtRead(std::span(buf).first(25), got, got_body), kInvalid);
    EXPECT_TRUE(got_body.empty());
    const std::int32_t negative = -1;
    std::memcpy(&buf[4], &negative, 4);
    EXPECT_EQ(QdtRead(buf, got, got_body), kInvalid);

    std::vector<std::uint8_t> small(37);
    // 10 body bytes need 38 bytes, one more than this buffer has.
    EXPECT_EQ(QdtBuild(small, SampleHead(), body), kTooLarge);
    std::vector<std::uint8_t> head_only(26);
    // A record without a body needs exactly the 26 head bytes and no spare bytes.
    EXPECT_EQ(QdtBuild(head_only, SampleHead(), {}), 26);
}

TEST(QdtTest, RequestForSendMode) {
    // In these cases only the 0x0F00 bits choose the request, so 0x8008 is still data, and 0x0300
    // and 0x0F00 have no request.
    const struct {
        int mode;
        int want;
    } cases[] = {
        {0x0000, kReqData},     {0x8008, kReqData},   {0x0100, kReqConnect},
        {0x0200, kReqSelect},   {0x0700, kReqReject}, {0x0800, kReqDeselect},
        {0x0900, kReqSeparate}, {0x0300, kInvalid},   {0x0F00, kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(QdtRequestForSendMode(c.mode), c.want);
    }
}

TEST(QdtTest, TravelsThroughAQueue) {
    QueueObject q;
    ASSERT_EQ(QXQOpen(&q, kQueStoreInProcess | kQueSideStore, "qdt-test", 1024, 4), 0);
    std::vector<std::uint8_t> body(2000);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i);
    std::vector<std::uint8_t> rec(QdtReadBufferSize(4096));
    QdtHead head = SampleHead();
    // 2000 body bytes give 2028: the 26-byte head, the body and the two spare bytes.
    const int put = QdtBuild(rec, head, body);
    ASSERT_EQ(put, 2028);
    ASSERT_GT(QXQPut(&q, 0, rec.data(), put), 0);
    head.req = kEvtConnected;
    ASSERT_EQ(QdtBuild(rec, head, {}), 26);
    ASSERT_GT(QXQPut(&q, 0, rec.data(), 26), 0);

    std::vector<std::uint8_t> in(QdtReadBufferSize(4096));
    QdtHead got;
    std::span<const std::uint8_t> got_body;
    // Records come back in the order they were put, and each get returns the length that was put.
    int n = QXQGet(&q, kQueGetKeepBuffer, in.data(), static_cast<int>(in.size()), nullptr);
    ASSERT_EQ(n, 2028);
    ASSERT_EQ(QdtRead(std::span(in).first(static_cast<std::size_t>(n)), got, got_body), 2000);
    EXPECT_EQ(got.req, kReqData);
    EXPECT_TRUE(std::equal(got_body.begin(), got_body.end(), body.begin(), body.end()));
    n = QXQGet(&q, kQueGetKeepBuffer, in.data(), static_cast<int>(in.size()), nullptr);
    ASSERT_EQ(n, 26);
    ASSERT_EQ(QdtRead(std::span(in).first(26), got, got_body), 0);
    EXPECT_EQ(got.req, kEvtConnected);
    EXPECT_EQ(QXQClose(&q), 0);
}

}  // namespace
}  // namespace qx
