/*
 * Checks the acb control block. A value-initialised block is closed, with zero settings and no
 * open resources, and its open mark reads as the bytes QXSW in memory. Reset closes the lock and
 * queue, zeroes the fields, and leaves the block usable again.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "comm/block/acb.h"

namespace qx {
namespace {

TEST(AcbTest, ValueInitialisedBlockIsFreeAndZero) {
    auto a = std::make_unique<acb>();
    EXPECT_EQ(a->state.load(), 0u);
    EXPECT_FALSE(a->IsOpen());
    EXPECT_EQ(a->Settings()->secsmode, 0u);
    EXPECT_EQ(a->Settings()->t3, 0);
    EXPECT_EQ(a->xstat.load(), 0);
    EXPECT_EQ(a->fexit.load(), 0);
    EXPECT_EQ(a->xini[0], '\0');
    EXPECT_TRUE(a->devst.empty());
    EXPECT_EQ(a->alk.alkf, 0);
    EXPECT_FALSE(a->proclock.Ready());
    EXPECT_FALSE(a->trcu.IsOpen());
    EXPECT_FALSE(a->qr.IsOpen());
}

TEST(AcbTest, OpenMarkIsQxswInMemory) {
    const std::uint32_t mark = kAcbOpen;
    // Compares the mark's bytes as stored, so the expected order rests on the platform's byte
    // order.
    EXPECT_EQ(std::memcmp(&mark, "QXSW", 4), 0);
}

TEST(AcbTest, ResetClosesEverythingAndZeroes) {
    acb a{};
    a.state = kAcbOpen;
    a.EditSettings([&](AcbSettings& cfg) { cfg.t3 = 45; });
    std::strcpy(a.xini, "x.ini");
    a.xstat = kSelected;
    a.devst = std::vector<std::atomic<std::uint8_t>>(4);
    a.txtab.resize(3);
    a.xtx = 2;
    // Live resources are set up, including a queue holding one record, so Reset has something to
    // close.
    ASSERT_EQ(a.proclock.Init(), 0);
    ASSERT_EQ(QXQOpen(&a.qr, kQueStoreInProcess, "acb-test-r", 128, 4), 0);
    const char rec[] = "record";
    ASSERT_GT(QXQPut(&a.qr, 0, rec, sizeof rec), 0);

    a.Reset();

    EXPECT_EQ(a.state.load(), 0u);
    EXPECT_EQ(a.Settings()->t3, 0);
    EXPECT_EQ(a.xini[0], '\0');
    EXPECT_EQ(a.xstat.load(), 0);
    EXPECT_TRUE(a.devst.empty());
    EXPECT_TRUE(a.txtab.empty());
    EXPECT_EQ(a.xtx, 0);
    EXPECT_FALSE(a.proclock.Ready());
    EXPECT_FALSE(a.qr.IsOpen());
    // The block can be used again after a reset.
    ASSERT_EQ(QXQOpen(&a.qr, kQueStoreInProcess, "acb-test-r", 128, 4), 0);
    EXPECT_EQ(QXQClose(&a.qr), 0);
}

}  // namespace
}  // namespace qx
