// The transaction table without its process lock: a lock that is held by the
// calling thread already, or that does not exist, makes every table operation
// fail and leaves the table as it was.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "comm/transact/transact.h"
#include "tests/support/engine_block/engine_block.h"
#include "util/base/lock.h"
#include "util/base/result.h"

namespace qx {
namespace {

using test::EngineBlock;
using test::Header;

constexpr std::int64_t kNow = 1000;

TEST(TransactionLock, OperationsFailWithoutTheLock) {
    struct Case {
        const char* name;
        std::function<void(acb&, std::optional<LockGuard>&)> unlockable;
    };
    const Case cases[] = {
        {"held by this thread",
         [](acb& a, std::optional<LockGuard>& hold) {
             hold.emplace(a.proclock.get());
             ASSERT_TRUE(hold->Held());
         }},
        {"deleted", [](acb& a, std::optional<LockGuard>&) { a.proclock.Delete(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineBlock e;
        acb& a = e.a();
        const SecsHeader open = Header(1, 1, 1, true, 0, 0x10);
        ASSERT_EQ(TXAdd(a, open, kNow), kOk);
        const int xid = a.xid;
        {
            std::optional<LockGuard> hold;
            c.unlockable(a, hold);
            SecsHeader h = Header(1, 5, 1, true, 0, 0);
            EXPECT_LT(NewSystemBytes(a, h, 0x42), 0);
            EXPECT_EQ(h.SystemBytes(), 0u);
            EXPECT_LT(TXAdd(a, Header(1, 3, 1, true, 0, 0x20), kNow), 0);
            EXPECT_LT(SearchDel(a, Header(1, 1, 2, false, 0, 0x10), false, {}, kNow), 0);
            EXPECT_LT(TXDelete(a, kTxDeletedByTimeout, 0), 0);
            SecsHeader expired{};
            EXPECT_EQ(TXTimeoutScan(a, expired, std::int64_t{1} << 50), -1);
            EXPECT_EQ(a.xtx, 1);
            EXPECT_EQ(a.xid, xid);
            EXPECT_EQ(a.txtab[0].header.SystemBytes(), 0x10u);
        }
        if (a.proclock.Ready()) {
            // With the lock free again the same calls go through.
            EXPECT_EQ(TXDelete(a, kTxDeletedByTimeout, 0), kOk);
            EXPECT_EQ(a.xtx, 0);
        }
    }
}

}  // namespace
}  // namespace qx
