// Walking a body: list nesting, the connection's message-access lock, naming seam
// and the size of the walk's value buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <thread>

#include "comm/mssg/list_nesting.h"
#include "comm/mssg/mssg.h"
#include "mssg_test_util.h"
#include "util/base/result.h"

namespace qx {
namespace {

using test::BodyBuilder;
using Bytes = std::vector<std::uint8_t>;

// Stands in for a connection and records what the codec asks of it; the lock is a real mutex so
// Held can test it from another thread, and alkf holds the kind that took it, 1 when building and
// 2 when walking as the tests expect.
class FakeConnection : public MssgConnection {
  public:
    explicit FakeConnection(std::int32_t xmsgsize = 0) : xmsgsize_(xmsgsize) {}
    std::int32_t MaxMessageSize() const noexcept override { return xmsgsize_; }
    // The mutex is taken before alkf is written, so alkf only changes while the lock is held.
    void LockMessageAccess(MssgAccessKind kind) noexcept override {
        mutex_.lock();
        alkf = static_cast<int>(kind);
    }
    // A kind that does not hold the lock leaves it locked; the ContextWithoutTheLock test relies
    // on this.
    void UnlockMessageAccess(MssgAccessKind kind) noexcept override {
        if (alkf == static_cast<int>(kind)) {
            alkf = 0;
            mutex_.unlock();
        }
    }
    // Stores the request for later assertions; only key 0x0101, stream 1 function 1, has a
    // definition, named with message 3, and any other key returns kNotFound.
    int NameMessage(const MssgNameRequest& request, MssgNaming& naming) noexcept override {
        lastKey = request.sfKey;
        lastTableSet = request.tableSet;
        lastBodySize = request.body.size();
        if (request.sfKey != 0x0101) {
            return kNotFound;
        }
        naming.message = 3;
        naming.name = "AreYouThere";
        return 3;
    }
    // Whether some context holds the lock, asked from another thread.
    bool Held() {
        bool held = false;
        std::thread([&] {
            held = !mutex_.try_lock();
            if (!held) {
                mutex_.unlock();
            }
        }).join();
        return held;
    }

    int alkf = 0;
    int lastKey = -1;
    int lastTableSet = -1;
    std::size_t lastBodySize = 0;

  private:
    std::int32_t xmsgsize_;
    std::mutex mutex_;
};

TEST(Walk, ListNestingGivesEachItemItsDepth) {
    // L[2] { L[1] { U1 }, L[0] }, A, then L[1] { L[0] }
    BodyBuilder b;
    const std::uint8_t one = 1;
    ASSERT_EQ(b.Put(FormatCode::kList, 2, nullptr), kOk);
    ASSERT_EQ(b.Put(FormatCode::kList, 1, nullptr), kOk);
    ASSERT_EQ(b.Put(FormatCode::kU1, 1, &one), kOk);
    ASSERT_EQ(b.Put(FormatCode::kList, 0, nullptr), kOk);
    ASSERT_EQ(b.Put(FormatCode::kAscii, 0, "x"), kOk);
    ASSERT_EQ(b.Put(FormatCode::kList, 1, nullptr), kOk);
    ASSERT_EQ(b.Put(FormatCode::kList, 0, nullptr), kOk);
    const Bytes body = b.End();

    auto ctx = std::make_unique<MssgGetContext>();
    ASSERT_EQ(QXSMssgGetInit(ctx.get(), 0, body.data(), static_cast<int>(body.size()), nullptr),
              kOk);
    // Traced: L[2] at 0, its L[1] at 1, the U1 inside at 2, then L[0] back at 1; the A and the
    // second L[1] are top level at 0, and the last L[0] is at 1.
    const int expected[] = {0, 1, 2, 1, 0, 0, 1};
    MssgItem item;
    for (int depth : expected) {
        EXPECT_EQ(WalkItem(*ctx, 0, body.data(), item), depth);
    }
    EXPECT_EQ(ctx->depth, 2);  // the last two lists are still open at the end
    // After the last item the walk reports kNoRecord.
    EXPECT_EQ(WalkItem(*ctx, 0, body.data(), item), kNoRecord);
    EXPECT_EQ(QXSMssgGetEnd(ctx.get()), kOk);
}

// The U4 item takes 6 bytes (format byte, length byte, four value bytes), so the text item starts
// at offset 6; decoded values land in ctx->values, and text comes out NUL-terminated.
TEST(Walk, WalkItemDecodesIntoTheContextBuffer) {
    BodyBuilder b;
    const std::uint32_t v = 1001;
    ASSERT_EQ(b.Put(FormatCode::kU4, 1, &v), kOk);
    ASSERT_EQ(b.Put(FormatCode::kAscii, 0, "OK"), kOk);
    const Bytes body = b.End();
    auto ctx = std::make_unique<MssgGetContext>();
    ASSERT_EQ(QXSMssgGetInit(ctx.get(), 0, body.data(), static_cast<int>(body.size()), nullptr),
              kOk);
    MssgItem item;
    ASSERT_EQ(WalkItem(*ctx, 0, body.data(), item), 0);
    std::uint32_t got;
    std::memcpy(&got, ctx->values.Span().data(), 4);
    EXPECT_EQ(got, 1001u);
    EXPECT_EQ(item.offset, 0);
    EXPECT_EQ(item.size, 6);
    ASSERT_EQ(WalkItem(*ctx, 0, body.data(), item), 0);
    EXPECT_STREQ(reinterpret_cast<const char*>(ctx->values.Span().data()), "OK");
    EXPECT_EQ(item.offset, 6);
    QXSMssgGetEnd(ctx.get());
}

// Each call steps over a list of one element; the test expects depth to rise to 31 and 32 at calls
// 31 and 32, then drop to 0 at call 33, with ctx->depth never above kMssgMaxDepth.
TEST(Walk, NestingBeyondThirtyTwoLevelsIsNotTracked) {
    auto ctx = std::make_unique<MssgGetContext>();
    std::vector<int> depths;
    for (int i = 0; i < 34; ++i) {
        depths.push_back(StepListNesting(*ctx, true, 1));
    }
    EXPECT_EQ(depths[31], 31);
    EXPECT_EQ(depths[32], 32);
    EXPECT_EQ(depths[33], 0);  // the untracked lists' items closed the tracked levels
    EXPECT_LE(ctx->depth, kMssgMaxDepth);
}

// A plain init takes the lock, kind 1 for put and 2 for get, while kMssgConvert or
// kMssgExplicitSize skips it; End leaves alkf at 0 in every case.
TEST(Walk, ConnectionLockIsHeldBetweenStartAndEndUnlessSkipped) {
    struct Case {
        const char* name;
        int flags;
        bool locks;
    };
    const Case cases[] = {
        {"plain", 0, true},
        {"no lock with conversion flag", kMssgConvert, false},
        {"no lock with explicit size", kMssgExplicitSize, false},
    };
    Bytes body(16);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConnection conn;
        MssgPutContext put;
        ASSERT_EQ(QXSMssgPutInit(&put, c.flags, body.data(), 16, &conn), kOk);
        EXPECT_EQ(conn.alkf, c.locks ? 1 : 0);
        EXPECT_EQ(QXSMssgPutEnd(&put), 0);
        EXPECT_EQ(conn.alkf, 0);

        auto get = std::make_unique<MssgGetContext>();
        // A body length of 0 is accepted at init.
        ASSERT_EQ(QXSMssgGetInit(get.get(), c.flags, body.data(), 0, &conn), kOk);
        EXPECT_EQ(conn.alkf, c.locks ? 2 : 0);
        EXPECT_EQ(QXSMssgGetEnd(get.get()), kOk);
        EXPECT_EQ(conn.alkf, 0);
    }
}

// The fake releases on the kind alone, so a walking context that wrongly unlocked would free the
// holder's lock; alkf staying 2 and Held staying true show that a context which never locked does
// not unlock.
TEST(Walk, ContextWithoutTheLockNeverReleasesAnotherContextsLock) {
    FakeConnection conn;
    Bytes body(4);
    auto holder = std::make_unique<MssgGetContext>();
    ASSERT_EQ(QXSMssgGetInit(holder.get(), 0, body.data(), 0, &conn), kOk);
    EXPECT_TRUE(conn.Held());

    auto unlocked = std::make_unique<MssgGetContext>();
    ASSERT_EQ(QXSMssgGetInit(unlocked.get(), kMssgConvert, body.data(), 0, &conn), kOk);
    EXPECT_EQ(QXSMssgGetEnd(unlocked.get()), kOk);
    EXPECT_EQ(conn.alkf, 2);
    EXPECT_TRUE(conn.Held());

    EXPECT_EQ(QXSMssgGetEnd(holder.get()), kOk);
    EXPECT_FALSE(conn.Held());
}

// Unlocking with a kind other than the holder's leaves alkf as it was.
TEST(Walk, AccessLockReleasesOnlyForTheKindThatHoldsIt) {
    MssgAccessLock lock;
    lock.Lock(MssgAccessKind::kBuilding);
    EXPECT_EQ(lock.alkf, 1);
    lock.Unlock(MssgAccessKind::kWalking);
    EXPECT_EQ(lock.alkf, 1);
    lock.Unlock(MssgAccessKind::kBuilding);
    EXPECT_EQ(lock.alkf, 0);
    lock.WaitFree();  // returns at once when free
}

// Expected maximum: the connection's setting when non-zero, else 65536 (also with no connection);
// the caller's size under kMssgExplicitSize; and never less than the buffer, so setting 1000 with
// capacity 70000 gives 70000.
TEST(Walk, MaximumSizeComesFromConnectionCallerOrDefault) {
    struct Case {
        const char* name;
        int flags;
        std::int32_t xmsgsize;
        bool withConn;
        int explicitSize;
        int capacity;
        std::int32_t expected;
    };
    const Case cases[] = {
        {"no connection", 0, 0, false, 0, 100, 65536},
        {"connection setting", 0, 200000, true, 0, 100, 200000},
        {"setting 0", 0, 0, true, 0, 100, 65536},
        {"explicit", kMssgExplicitSize, 200000, true, 300000, 100, 300000},
        {"never below capacity", 0, 1000, true, 0, 70000, 70000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeConnection conn(c.xmsgsize);
        Bytes body(static_cast<std::size_t>(c.capacity));
        MssgPutContext put;
        ASSERT_EQ(QXSMssgPutInit(&put, c.flags, body.data(), c.capacity,
                                 c.withConn ? &conn : nullptr, c.explicitSize),
                  kOk);
        EXPECT_EQ(put.xmsgsize, c.expected);
        QXSMssgPutEnd(&put);

        auto get = std::make_unique<MssgGetContext>();
        ASSERT_EQ(QXSMssgGetInit(get.get(), c.flags, body.data(), c.capacity,
                                 c.withConn ? &conn : nullptr, nullptr, nullptr, 0, c.explicitSize),
                  kOk);
        EXPECT_EQ(get->xmsgsize, c.expected);
        // The get context's value buffer grows to the maximum size and returns to kInlineSize at
        // GetEnd.
        EXPECT_EQ(get->values.Capacity(), static_cast<std::size_t>(c.expected));
        QXSMssgGetEnd(get.get());
        EXPECT_EQ(get->values.Capacity(), MssgValueBuffer::kInlineSize);
    }
}

// The key is stream with the W-bit cleared in the high byte and function in the low byte: 0x81 &
// 0x7F = 1 and function 1 give 0x0101; kMssgSecondTables asks for table set 1, and the name is
// copied into the caller's buffer.
TEST(Walk, NamingAsksTheConnectionWithTheStreamFunctionKey) {
    FakeConnection conn;
    Bytes body{0x01, 0x00};
    SecsHeader head;
    head.stream = 0x81;  // W-bit is not part of the key
    head.function = 1;
    auto get = std::make_unique<MssgGetContext>();
    char name[32] = "junk";
    ASSERT_EQ(QXSMssgGetInit(get.get(), kMssgOctal | kMssgSecondTables, body.data(), 2, &conn,
                             &head, name, sizeof name),
              kOk);
    EXPECT_STREQ(name, "AreYouThere");
    EXPECT_EQ(conn.lastKey, 0x0101);
    EXPECT_EQ(conn.lastTableSet, 1);
    EXPECT_EQ(conn.lastBodySize, 2u);
    EXPECT_EQ(get->naming.message, 3);
    QXSMssgGetEnd(get.get());
    // GetEnd resets the naming result to -1.
    EXPECT_EQ(get->naming.message, -1);

    head.function = 3;  // no definition
    ASSERT_EQ(
        QXSMssgGetInit(get.get(), kMssgOctal, body.data(), 2, &conn, &head, name, sizeof name),
        kOk);
    // When the connection returns kNotFound the caller's name is set empty.
    EXPECT_STREQ(name, "");
    QXSMssgGetEnd(get.get());

    ASSERT_EQ(QXSMssgGetInit(get.get(), 0, body.data(), 2, &conn, &head, name, 4), kOk);
    // Without kMssgOctal the connection is not called, so lastKey keeps 0x0103 from the call
    // before.
    EXPECT_EQ(conn.lastKey, 0x0103);  // not asked without the naming flag
    QXSMssgGetEnd(get.get());
}

}  // namespace
}  // namespace qx
