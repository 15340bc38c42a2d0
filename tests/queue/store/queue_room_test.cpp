// Free slots of a queue and the wait for them: a producer that must not drop a
// record waits for room instead of failing with -28.
#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <string>

#include "queue/store/queue.h"
#include "util/base/result.h"

namespace qx {
namespace {

constexpr int kLong = 10000;  // a limit no passing test waits out

// QXQFree must say exactly how many puts still succeed, in every position of
// the ring (before the first get all slots count, after it one stays free).
TEST(QueueRoom, FreeMatchesThePutsThatSucceed) {
    struct Case {
        const char* name;
        int puts;
        int gets;
    } cases[] = {
        {"new queue", 0, 0},        {"partly filled, never read", 2, 0},
        {"full, never read", 4, 0}, {"one read", 4, 1},
        {"all read", 3, 3},         {"wrapped", 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int flags : {0x80, 0xC0}) {
            SCOPED_TRACE(flags);
            QueueObject q;
            const std::string name =
                "/tmp/qxqroom" + std::to_string(getpid()) + "_" + std::to_string(flags) + ".qxq";
            (void)RemoveQueueStore(flags, name.c_str());
            ASSERT_EQ(QXQOpen(&q, flags, name.c_str(), 64, 4), kOk);
            char b[8] = {};
            for (int i = 0; i < c.puts; ++i) ASSERT_EQ(QXQPut(&q, 0, "r", 1), 1);
            for (int i = 0; i < c.gets; ++i) ASSERT_EQ(QXQGet(&q, 0, b, sizeof b, nullptr), 1);
            const int avail = QXQFree(&q);
            ASSERT_GE(avail, 0);
            for (int i = 0; i < avail; ++i) EXPECT_EQ(QXQPut(&q, 0, "r", 1), 1) << i;
            EXPECT_EQ(QXQFree(&q), 0);
            EXPECT_EQ(QXQPut(&q, 0, "r", 1), kFull);
            QXQClose(&q);
            (void)RemoveQueueStore(flags, name.c_str());
        }
    }
}

TEST(QueueRoom, GetWakesTheWaiterForRoom) {
    QueueObject q;
    ASSERT_EQ(QXQOpen(&q, 0x80, "roomwait", 64, 4), kOk);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(QXQPut(&q, 0, "r", 1), 1);
    EXPECT_EQ(QXQWaitFree(&q, 1, 20), kTimeLimit);
    auto waiter = std::async(std::launch::async, [&] { return QXQWaitFree(&q, 1, kLong); });
    EXPECT_EQ(waiter.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    char b[8] = {};
    ASSERT_EQ(QXQGet(&q, 0, b, sizeof b, nullptr), 1);  // one read: still full (3 unread)
    ASSERT_EQ(QXQGet(&q, 0, b, sizeof b, nullptr), 1);
    EXPECT_EQ(waiter.get(), kOk);
    EXPECT_EQ(QXQPut(&q, 0, "r", 1), 1);
}

TEST(QueueRoom, StopAndCloseEndTheWait) {
    QueueObject q;
    ASSERT_EQ(QXQOpen(&q, 0x80, "roomstop", 64, 2), kOk);
    for (int i = 0; i < 2; ++i) ASSERT_EQ(QXQPut(&q, 0, "r", 1), 1);
    auto stopped = std::async(std::launch::async, [&] { return QXQWaitFree(&q, 1, kLong); });
    ASSERT_EQ(QXQStop(&q, 1), kOk);
    EXPECT_EQ(stopped.get(), kTerminate);
    ASSERT_EQ(QXQStop(&q, 0), kOk);
    auto closed = std::async(std::launch::async, [&] { return QXQWaitFree(&q, 1, kLong); });
    EXPECT_EQ(closed.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    EXPECT_EQ(QXQClose(&q), kOk);
    EXPECT_EQ(closed.get(), kTerminate);
}

}  // namespace
}  // namespace qx
