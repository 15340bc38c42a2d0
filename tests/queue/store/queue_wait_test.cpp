/*
 * Checks QXQWait across threads. It returns once a record is waiting, and otherwise ends with
 * kTimeLimit, with kTerminate after a stop or a close, or with kNotOpen on a closed queue. The
 * last test hands 5000 integers from a producer thread to the main thread and checks that none is
 * lost or reordered.
 */
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "queue/store/queue.h"
#include "util/base/result.h"

namespace qx {
namespace {

// In milliseconds, so a broken wake-up fails the test instead of hanging it.
constexpr int kLong = 10000;  // a limit no passing test waits out

TEST(QueueWait, PutWakesTheWaiter) {
    QueueObject q;
    ASSERT_EQ(QXQOpen(&q, 0xB0, "wait", 64, 8), kOk);
    std::promise<void> waiting;
    auto result = std::async(std::launch::async, [&] {
        // Signals only that the thread has started. If the put lands before QXQWait begins, the
        // wait still returns at once because a record is already waiting.
        waiting.set_value();
        const int rc = QXQWait(&q, kLong);
        char b[8] = {};
        return rc == kOk ? QXQGet(&q, 0, b, sizeof b, nullptr) : rc;
    });
    waiting.get_future().wait();
    ASSERT_EQ(QXQPut(&q, 0, "rec", 3), 3);
    EXPECT_EQ(result.get(), 3);
}

TEST(QueueWait, ReturnsAtOnceWhenARecordWaitsAndTimesOutWhenNone) {
    QueueObject q;
    ASSERT_EQ(QXQOpen(&q, 0x80, "wait", 64, 8), kOk);
    EXPECT_EQ(QXQWait(&q, 20), kTimeLimit);
    ASSERT_EQ(QXQPut(&q, 0, "x", 1), 1);
    EXPECT_EQ(QXQWait(&q, kLong), kOk);
    // A zero limit still succeeds, and the earlier wait left the record unread.
    EXPECT_EQ(QXQWait(&q, 0), kOk);
}

TEST(QueueWait, StopWakesAndStaysUntilCleared) {
    QueueObject q;
    ASSERT_EQ(QXQOpen(&q, 0x80, "stop", 64, 8), kOk);
    auto waiter = std::async(std::launch::async, [&] { return QXQWait(&q, kLong); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    ASSERT_EQ(QXQStop(&q, 1), kOk);
    EXPECT_EQ(waiter.get(), kTerminate);
    // The stop stays in effect, so a new wait ends at once until QXQStop is called with 0.
    EXPECT_EQ(QXQWait(&q, kLong), kTerminate);
    ASSERT_EQ(QXQStop(&q, 0), kOk);
    EXPECT_EQ(QXQWait(&q, 10), kTimeLimit);
}

TEST(QueueWait, CloseReleasesWaitersFirst) {
    QueueObject q;
    ASSERT_EQ(QXQOpen(&q, 0x80, "close", 64, 8), kOk);
    auto waiter = std::async(std::launch::async, [&] { return QXQWait(&q, kLong); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_EQ(QXQClose(&q), kOk);
    EXPECT_EQ(waiter.get(), kTerminate);
    // After the close, a wait is refused instead of blocking.
    EXPECT_EQ(QXQWait(&q, 10), kNotOpen);
}

TEST(QueueWait, ProducerAndConsumerThreadsLoseNothing) {
    QueueObject q;
    ASSERT_EQ(QXQOpen(&q, 0x80, "pc", 64, 16), kOk);
    constexpr int kCount = 5000;
    std::thread producer([&] {
        for (int i = 0; i < kCount;) {
            // i advances only when the put succeeds, so a put refused on a full ring is retried
            // with the same value.
            if (QXQPut(&q, 0, &i, sizeof i) == sizeof i)
                ++i;
            else
                std::this_thread::yield();
        }
    });
    int expect = 0;
    while (expect < kCount) {
        int v = -1;
        const int rc = QXQGet(&q, 0, &v, sizeof v, nullptr);
        if (rc == kQueueEmpty) {
            // A wait that runs out means the producer stalled, and the test fails. Any other
            // result just loops back to try the get again.
            ASSERT_NE(QXQWait(&q, kLong), kTimeLimit);
            continue;
        }
        ASSERT_EQ(rc, static_cast<int>(sizeof v));
        // Values arrive as 0, 1, 2 and so on, so a lost or reordered record breaks the sequence.
        ASSERT_EQ(v, expect);
        ++expect;
    }
    producer.join();
}

}  // namespace
}  // namespace qx
