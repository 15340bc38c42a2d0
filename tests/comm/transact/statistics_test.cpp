/*
 * Exercises the statistics tables kept on an engine block: creation, counting, per-message reads,
 * text and comma reports, reset, release and sharing with an application block. StatisticsCount
 * takes a direction, a header, an optional body and a millisecond timestamp. A sent primary and a
 * received reply with the same system bytes give a reply time. An S9 message is charged to the
 * message whose header its body carries. Reads are keyed by stream in the high byte and function
 * in the low byte, and reports are checked line by line on the 't' channel.
 */
#include "comm/transact/statistics.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/support/engine_block/engine_block.h"
#include "util/base/result.h"

namespace qx {
namespace {

using test::EngineBlock;
using test::Header;

// Builds an S9 message body: two leading bytes, then the named header encoded HSMS-style at offset
// 2, 12 bytes in all.
std::vector<std::uint8_t> Mhead(const SecsHeader& h) {
    std::vector<std::uint8_t> body = {0x21, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    HeaderToWireHsms(h, std::span<std::uint8_t, 10>(body.data() + 2, 10));
    return body;
}

class Statistics : public ::testing::Test {
  protected:
    void SetUp() override {
        e_.a().statisinfo = 1;
        StatisticsCreate(e_.a());
        ASSERT_NE(e_.a().stats.load(), nullptr);
    }

    // The key packs stream into the high byte: stream 1, function 1 gives 0x0101. The return code
    // is checked against expected_rc, and the record is returned either way.
    StatRecord Read(int direction, int stream, int function, int expected_rc = 0) {
        StatRecord r;
        EXPECT_EQ(StatisticsRead(e_.a(), direction, stream << 8 | function, r), expected_rc);
        return r;
    }

    // Unlike the substring HasLine in the timeout tests, this needs an exact whole-line match.
    bool HasLine(const std::string& text) {
        for (const auto& l : e_.Lines('t')) {
            if (l == text) return true;
        }
        return false;
    }

    EngineBlock e_;
};

// An S9F9 sent at 46000 ms whose body names S1F1 counts a T3 timeout against S1F1. It sets t3to
// and s9[4], the column for F9 (F1, F3, ... F13 map to 0 to 6), and leaves nothing pending. The
// S9F9 also gets a row of its own as a sent primary.
TEST_F(Statistics, T3ExpiryRow) {
    acb& a = e_.a();
    const SecsHeader s1f1 = Header(1, 1, 1, true, 0, 7);
    StatisticsCount(a, kStatSent, s1f1, {}, 1000);
    const SecsHeader s9f9 = Header(1, 9, 9, false, 0, 0x7FFF0001);
    StatisticsCount(a, kStatSent, s9f9, Mhead(s1f1), 46000);

    const StatRecord r = Read(kStatSent, 1, 1);
    EXPECT_EQ(r.primary, 1);
    EXPECT_EQ(r.t3to, 1);
    EXPECT_EQ(r.s9[4], 1);
    EXPECT_EQ(r.pending, 0);

    StatisticsReport(a, kStatText);
    EXPECT_TRUE(HasLine("[Sent Primary Message Information]"));
    EXPECT_TRUE(
        HasLine("   SC  FC: Primary: Second.:Async T3TO: S9F1   F3   F5   F7   F9  F11  F13:"
                "    Total ms (   Ave. ms)"));
    EXPECT_TRUE(
        HasLine("    1   1:       1:       0:    0    1:    0    0    0    0    1    0    0:"
                "         0ms (     0.0ms)"));
    EXPECT_TRUE(
        HasLine("    9   9:       1:       0:    0    0:    0    0    0    0    0    0    0:"
                "         0ms (     0.0ms)"));
    EXPECT_TRUE(HasLine("[Received Primary Message Information]"));
}

// Two S1F1/S1F2 pairs with matching system bytes take 250 ms and 150 ms, so total is 400 and the
// average is 200.0. The third S1F2, with system bytes 9, matches no sent primary and counts as
// async.
TEST_F(Statistics, ReplyTimesAndAsynchronousReplies) {
    acb& a = e_.a();
    StatisticsCount(a, kStatSent, Header(1, 1, 1, true, 0, 7), {}, 1000);
    StatisticsCount(a, kStatReceived, Header(1, 1, 2, false, 0, 7), {}, 1250);
    StatisticsCount(a, kStatSent, Header(1, 1, 1, true, 0, 8), {}, 2000);
    StatisticsCount(a, kStatReceived, Header(1, 1, 2, false, 0, 8), {}, 2150);
    StatisticsCount(a, kStatReceived, Header(1, 1, 2, false, 0, 9), {}, 3000);
    const StatRecord r = Read(kStatSent, 1, 1);
    EXPECT_EQ(r.primary, 2);
    EXPECT_EQ(r.second, 2);
    EXPECT_EQ(r.async, 1);
    EXPECT_EQ(r.total, 400);

    StatisticsReport(a, kStatComma);
    EXPECT_TRUE(HasLine(",,[Sent Primary Message Information]"));
    EXPECT_TRUE(
        HasLine(",, SC, FC, Primary, Second.,Async, T3TO, S9F1, S9F3, S9F5, S9F7, S9F9,"
                "S9F11,S9F13,  Total ms,  Ave.ms"));
    EXPECT_TRUE(
        HasLine(",,  1,  1,       2,       2,    1,    0,    0,    0,    0,    0,    0,"
                "    0,    0,       400,   200.0"));
}

// The direction is chosen from the named function. The received S9F7 names odd S2F41, so it lands
// in the sent table. The sent S9F7 names even S6F12, so it stays sent and is charged to the
// primary slot S6F11. Both reads return -3 but still fill the record.
TEST_F(Statistics, S9MessagesCountAgainstTheMessageTheyName) {
    acb& a = e_.a();
    // The peer reports our S2F41 as a reply without transaction... (S9F7 names
    // an odd function: the primary belongs to the other direction).
    StatisticsCount(a, kStatReceived, Header(1, 9, 7, false, 0, 3),
                    Mhead(Header(1, 2, 41, true, 0, 5)), 10);
    EXPECT_EQ(Read(kStatSent, 2, 41, -3).s9[3], 1);
    // We report a received S6F12 that matched nothing: an even function stays
    // in the S9's own direction.
    StatisticsCount(a, kStatSent, Header(1, 9, 7, false, 0, 4),
                    Mhead(Header(1, 6, 12, false, 0, 6)), 20);
    EXPECT_EQ(Read(kStatSent, 6, 11, -3).s9[3], 1);
}

// Read codes in turn: 0 once counted; 0 for function 2, which shares the slot of function 1;
// kNotFound for an uncounted stream; -3 after reset; kFailed once the tables are released.
TEST_F(Statistics, ResetAndReadResults) {
    acb& a = e_.a();
    StatisticsCount(a, kStatSent, Header(1, 1, 1, true, 0, 7), {}, 1000);
    Read(kStatSent, 1, 1, 0);
    Read(kStatSent, 1, 2, 0);  // the reply function shares the slot
    Read(kStatSent, 5, 1, kNotFound);
    StatisticsReset(a);
    Read(kStatSent, 1, 1, -3);
    StatisticsRelease(a);
    Read(kStatSent, 1, 1, kFailed);
}

// Tables are made only when STATISINFO bit 0 is set. The application block, linked through acbu,
// gets the same pointer, and release clears it there too.
TEST(StatisticsShared, ApplicationBlockSeesTheTables) {
    EngineBlock engine;
    EngineBlock app;
    engine.a().acbu = &app.a();
    engine.a().statisinfo = 0;
    StatisticsCreate(engine.a());
    EXPECT_EQ(app.a().stats.load(), nullptr) << "off without STATISINFO bit 0";
    engine.a().statisinfo = 1;
    StatisticsCreate(engine.a());
    EXPECT_EQ(app.a().stats.load(), engine.a().stats.load());
    StatisticsRelease(engine.a());
    EXPECT_EQ(app.a().stats.load(), nullptr);
}

}  // namespace
}  // namespace qx
