/*
 * Checks the ring logic of queues opened by name with no path: open and close rules, capacity,
 * overwriting, long records, short read buffers and argument checks. Record builds payloads whose
 * bytes can be compared, and PutByte and GetByte move single-byte records.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "queue/store/queue.h"
#include "util/base/result.h"

namespace qx {
namespace {

// Byte i is seed plus i mod 50, e.g. seed 'A' gives 'B' at i 51, so the pattern repeats every 50
// bytes.
std::vector<char> Record(int length, char seed) {
    std::vector<char> r(static_cast<std::size_t>(length));
    for (int i = 0; i < length; ++i)
        r[static_cast<std::size_t>(i)] = static_cast<char>(seed + i % 50);
    return r;
}

int PutByte(QueueObject& q, char c, int flags = 0) {
    return QXQPut(&q, flags, &c, 1);
}

// Unlike most gets here, this one passes kQueGetKeepBuffer.
int GetByte(QueueObject& q, char* c) {
    return QXQGet(&q, kQueGetKeepBuffer, c, 1, nullptr);
}

TEST(QueueMemory, NewQueueIsEmptyAndClosedObjectsAreRefused) {
    QueueObject q;
    char buf[8];
    EXPECT_EQ(QXQGet(&q, 0, buf, sizeof buf, nullptr), kNotOpen);
    EXPECT_EQ(QXQPut(&q, 0, buf, 1), kNotOpen);
    EXPECT_EQ(QXQClose(&q), kNotOpen);
    ASSERT_EQ(QXQOpen(&q, 0x80, "mem", 64, 4), kOk);
    EXPECT_EQ(QXQGet(&q, 0, buf, sizeof buf, nullptr), kQueueEmpty);
    EXPECT_EQ(QXQClose(&q), kOk);
    EXPECT_FALSE(q.IsOpen());
    // A second close is refused just like a close that was never opened.
    EXPECT_EQ(QXQClose(&q), kNotOpen);
}

TEST(QueueMemory, CapacityOfFourSlots) {
    QueueObject q;
    ASSERT_EQ(QXQOpen(&q, 0x80, "cap", 64, 4), kOk);
    // All four slots take a record before the first get.
    for (char c = 'a'; c < 'e'; ++c) ASSERT_EQ(PutByte(q, c), 1) << c;
    EXPECT_EQ(PutByte(q, 'e'), kFull);
    char got = 0;
    ASSERT_EQ(GetByte(q, &got), 1);
    EXPECT_EQ(got, 'a');
    EXPECT_EQ(PutByte(q, 'e'), kFull);  // three unread: the ring keeps one slot free
    ASSERT_EQ(GetByte(q, &got), 1);
    EXPECT_EQ(got, 'b');
    // Two reads leave c and d unread, so one put fits and the next finds the ring full again.
    EXPECT_EQ(PutByte(q, 'e'), 1);
    EXPECT_EQ(PutByte(q, 'f'), kFull);
    std::string order;
    while (GetByte(q, &got) == 1) order += got;
    EXPECT_EQ(order, "cde");
    EXPECT_EQ(GetByte(q, &got), kQueueEmpty);
}

TEST(QueueMemory, OverwriteDropsOldestAndKeepsOrder) {
    struct Case {
        const char* name;
        int reads_first;  // gets before the overwriting puts
        std::string expect;
    };
    const Case cases[] = {
        // From a never-read full ring the overwrite must not make the queue look empty.
        {"never read", 0, "def"},
        {"after reads", 2, "def"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueObject q;
        ASSERT_EQ(QXQOpen(&q, 0x80, "ovw", 64, 4), kOk);
        // Three records go in first. In the "after reads" case, reading a and b leaves c. Then d
        // and e fill the ring to three unread, and f drops c, which gives "def".
        for (char ch = 'a'; ch < 'd'; ++ch) ASSERT_EQ(PutByte(q, ch), 1);
        char got = 0;
        std::string order;
        for (int i = 0; i < c.reads_first; ++i) {
            ASSERT_EQ(GetByte(q, &got), 1);
            order += got;
        }
        // Drops the early reads so only the order after the overwrites is compared.
        order.clear();
        for (char ch = 'd'; ch < 'g'; ++ch) ASSERT_EQ(PutByte(q, ch, kQuePutOverwrite), 1) << ch;
        while (GetByte(q, &got) == 1) order += got;
        EXPECT_EQ(order, c.expect);
    }
}

TEST(QueueMemory, LongRecordsAsideOrCut) {
    struct Case {
        const char* name;
        int flags;
        int stored;
    };
    // 992 is 32 less than the 1024-byte slot, which is what the cutting flags keep of a 2000-byte
    // record.
    const Case cases[] = {{"side storage", 0xB0, 2000}, {"cut to the slot", 0x80, 992}};
    const auto rec = Record(2000, 'A');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueObject q;
        ASSERT_EQ(QXQOpen(&q, c.flags, "long", 1024, 8), kOk);
        EXPECT_EQ(QXQPut(&q, 0, rec.data(), 2000), c.stored);
        // Filled with 'x' so the check on the byte just past the record shows the get zeroed it.
        std::vector<char> out(4096, 'x');
        QueueSlotHeader h{};
        ASSERT_EQ(QXQGet(&q, 0, out.data(), static_cast<int>(out.size()), &h), c.stored);
        EXPECT_EQ(h.length, 2000);  // the slot header keeps the full length
        EXPECT_EQ(std::memcmp(out.data(), rec.data(), static_cast<std::size_t>(c.stored)), 0);
        EXPECT_EQ(out[static_cast<std::size_t>(c.stored)], 0);  // buffer cleared first
        // A second record in the same slot reuses it cleanly.
        EXPECT_EQ(QXQPut(&q, 0, rec.data(), 10), 10);
        EXPECT_EQ(QXQGet(&q, 0, out.data(), 10, nullptr), 10);
    }
}

TEST(QueueMemory, SmallBufferTakesThePrefixAndLosesTheRest) {
    QueueObject q;
    ASSERT_EQ(QXQOpen(&q, 0x80, "small", 256, 4), kOk);
    const auto rec = Record(100, 'k');
    ASSERT_EQ(QXQPut(&q, 0, rec.data(), 100), 100);
    ASSERT_EQ(QXQPut(&q, 0, "next", 4), 4);
    char out[10];
    // Only the first 10 of the 100 bytes come back, and the next get returns the next record, so
    // the rest of the first record is lost.
    EXPECT_EQ(QXQGet(&q, 0, out, sizeof out, nullptr), 10);
    EXPECT_EQ(std::memcmp(out, rec.data(), 10), 0);
    char next[8] = {};
    EXPECT_EQ(QXQGet(&q, 0, next, sizeof next, nullptr), 4);
    EXPECT_STREQ(next, "next");
}

TEST(QueueMemory, RefusesBadArguments) {
    struct Case {
        const char* name;
        int flags;
        int size;
        int count;
        int expect;
    };
    const Case cases[] = {
        {"shared with side storage", 0xD0, 64, 4, kInvalid},
        {"slot smaller than its header", 0x80, 16, 4, kInvalid},
        {"single slot", 0x80, 64, 1, kInvalid},
        {"no slots", 0x80, 64, 0, kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueueObject q;
        EXPECT_EQ(QXQOpen(&q, c.flags, "bad", c.size, c.count), c.expect);
        EXPECT_FALSE(q.IsOpen());
    }
    QueueObject q;
    // Two slots is accepted, and the slot size above the limit is lowered to kQueMaxRecordSize
    // instead of being refused.
    ASSERT_EQ(QXQOpen(&q, 0x80, "cap", 100000, 2), kOk);
    EXPECT_EQ(q.size, kQueMaxRecordSize);  // record size capped
    // Null data with a nonzero length is refused.
    EXPECT_EQ(QXQPut(&q, 0, nullptr, 5), kInvalid);
}

}  // namespace
}  // namespace qx
