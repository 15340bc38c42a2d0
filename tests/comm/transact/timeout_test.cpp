/*
 * Exercises the reply-timer sweep over the transaction table. TXAdd records a sent primary or
 * control request with its send time, and SearchDel handles the reply. ContT3TO,
 * ContT3TOUnselected and ContT3ExpireOpenData sweep at a given now. Each expired entry puts an
 * event record on the 'r' channel, may queue an S9F9 or Separate.req on 's', and writes trace
 * lines on 't' and 'p'; xtx counts the entries still open.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "comm/transact/transact.h"
#include "tests/support/engine_block/engine_block.h"
#include "util/base/result.h"

namespace qx {
namespace {

using test::EngineBlock;
using test::EngineOptions;
using test::Header;
using test::Record;

// A fixed start time, so each expiry point is kNow plus the timer in milliseconds.
constexpr std::int64_t kNow = 5000;

// A substring match, so the lines' prefixes do not matter.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

// T3 is 45 s, that is 45'000 ms. At exactly kNow + 45'000 nothing expires; one millisecond later
// the entry expires. SearchDel with the reply returns 0, yet xtx stays 1, so the entry is still
// there for the sweep.
TEST(ReplyTimeout, T3ExpiryGivesEventS9F9AndTraceRecord) {
    EngineOptions o;
    o.srcid1 = 0x7FFF;
    EngineBlock e(o);
    acb& a = e.a();
    a.EditSettings([&](AcbSettings& cfg) { cfg.t3 = 45; });
    const SecsHeader s1f1 = Header(1, 1, 1, true, 0, 0x00000011);
    ASSERT_EQ(TXAdd(a, s1f1, kNow), 0);
    SecsHeader reply = s1f1;
    reply.function = 2;
    ASSERT_EQ(SearchDel(a, reply, true, {}, kNow), 0);  // the write has ended

    ContT3TO(a, kNow + 45'000);
    Record r;
    EXPECT_FALSE(e.Take('r', r)) << "not yet expired at exactly T3";
    EXPECT_EQ(a.xtx, 1);

    ContT3TO(a, kNow + 45'001);  // a millisecond later
    EXPECT_EQ(a.xtx, 0);
    ASSERT_TRUE(e.Take('r', r));
    EXPECT_EQ(r.head.req, kEvtT3Timeout);
    EXPECT_EQ(r.head.rtn, 0);
    EXPECT_EQ(r.head.header.SystemBytes(), s1f1.SystemBytes());
    EXPECT_EQ(r.head.header.function, 1);
    EXPECT_TRUE(r.body.empty());

    // The S9F9 takes its source from srcid1 (0x7FFF). Its 12-byte body holds the expired S1F1
    // header at offset 2, byte for byte.
    ASSERT_TRUE(e.Take('s', r));
    EXPECT_EQ(r.head.req, kReqData);
    EXPECT_EQ(r.head.header.stream, 9);
    EXPECT_EQ(r.head.header.function, 9);
    EXPECT_EQ(r.head.header.source, 0x7FFF);
    ASSERT_EQ(r.body.size(), 12u);
    SecsHeader named = HeaderFromWireHsms(std::span<const std::uint8_t, 10>(r.body.data() + 2, 10));
    EXPECT_EQ(std::memcmp(&named, &s1f1, sizeof named), 0);
    EXPECT_FALSE(e.Take('s', r)) << "no Separate.req after T3";

    EXPECT_TRUE(HasLine(e.Lines('t'), "T3TIMEOUT"));
    EXPECT_TRUE(HasLine(e.Lines('p'), "  Delete mess.[   0] DEV:0x0001 W S1F1"));
}

// T6 is 5 s and T7 is 10 s. Select (stype 1) is timed by T7: at 10'000 ms nothing expires, at
// 10'001 device 1 goes to kConnected with no Separate.req. Linktest (5) and Deselect (3) are timed
// by T6 and queue a Separate.req unless DEVMODE 0x8000 is set.
TEST(ReplyTimeout, ControlRequests) {
    struct Case {
        const char* name;
        std::uint32_t devmode;
        int stype;
        int after;         // milliseconds after the add
        int event;         // 0: nothing expires
        int device_state;  // state of device 1 afterwards
        bool separate;     // Separate.req queued
    };
    // T6 = 5, T7 = 10 (fixture); device 1 starts in state 2 (selecting).
    const Case cases[] = {
        {"Select.req after T7", 0, 1, 10'001, kEvtT7Timeout, kConnected, false},
        {"Select.req within T7", 0, 1, 10'000, 0, kSelecting, false},
        {"Linktest.req after T6", 0, 5, 5'001, kEvtT6Timeout, kSelecting, true},
        {"Deselect.req after T6", 0, 3, 6'000, kEvtT6Timeout, kConnected, true},
        {"Linktest.req, DEVMODE 0x8000", 0x8000, 5, 6'000, kEvtT6Timeout, kSelecting, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineOptions o;
        o.secsmode = 0x8001;
        o.devids = {1, 2};
        o.devmode = c.devmode;
        EngineBlock e(o);
        acb& a = e.a();
        a.devst[0].store(kSelecting);
        a.devst[1].store(kConnected);
        a.xstat.store(kSelecting);
        // Linktest is addressed to device 0xFFFF; the other requests go to device 1.
        const SecsHeader req = Header(c.stype == 5 ? 0xFFFF : 1, 0, 0, false, c.stype, 0x7FFF0002);
        ASSERT_EQ(TXAdd(a, req, kNow), 0);
        ContT3TO(a, kNow + c.after);

        Record r;
        if (c.event == 0) {
            EXPECT_FALSE(e.Take('r', r));
            EXPECT_EQ(a.xtx, 1);
            continue;
        }
        ASSERT_TRUE(e.Take('r', r));
        EXPECT_EQ(r.head.req, c.event);
        EXPECT_EQ(r.head.header.SType(), c.stype);
        EXPECT_EQ(a.devst[0].load(), c.device_state);
        const bool separate = e.Take('s', r);
        EXPECT_EQ(separate, c.separate);
        if (separate) {
            EXPECT_EQ(r.head.req, kReqSeparateReq);
        }
        EXPECT_TRUE(HasLine(e.Lines('t'), c.event == kEvtT7Timeout ? "T7TIMEOUT" : "T6TIMEOUT"));
    }
}

// DEVMODE 0x100 keeps the timeout event but drops the S9F9; 0x30 produces no event at all, even
// after TxAllocate succeeds.
TEST(ReplyTimeout, SwitchedOffByDevmode) {
    struct Case {
        const char* name;
        std::uint32_t devmode;
        bool event;
        bool s9f9;
    };
    for (const Case c : {Case{"no S9F9 with 0x100", 0x100, true, false},
                         Case{"no table with 0x30", 0x30, false, false}}) {
        SCOPED_TRACE(c.name);
        EngineOptions o;
        o.devmode = c.devmode;
        EngineBlock e(o);
        ASSERT_EQ(TxAllocate(e.a()), 0);
        (void)TXAdd(e.a(), Header(1, 1, 1, true, 0, 1), kNow);
        // The sweep runs kTxSendPending plus 100 s after the add, so the entry would surely have
        // expired if timing were on.
        ContT3TO(e.a(), kNow + kTxSendPending + 100'000);
        Record r;
        EXPECT_EQ(e.Take('r', r), c.event);
        EXPECT_EQ(e.Take('s', r), c.s9f9);
    }
}

// Without a selected session only data primaries time out, and no S9F9 is
// queued; a new connection reports every primary still open, then empties the
// table.
TEST(ReplyTimeout, PrimariesOutsideASelectedSession) {
    EngineBlock e;
    acb& a = e.a();
    a.EditSettings([&](AcbSettings& cfg) { cfg.t3 = 45; });
    ASSERT_EQ(TXAdd(a, Header(1, 1, 1, true, 0, 0x21), kNow), 0);
    ASSERT_EQ(TXAdd(a, Header(0xFFFF, 0, 0, false, 5, 0x22), kNow), 0);  // linktest
    // The unselected sweep expires only the S1F1 data primary; the linktest stays (xtx 1).
    ContT3TOUnselected(a, kNow + kTxSendPending + 100'000);
    Record r;
    ASSERT_TRUE(e.Take('r', r));
    EXPECT_EQ(r.head.req, kEvtT3Timeout);
    EXPECT_EQ(r.head.header.SystemBytes(), 0x21u);
    EXPECT_FALSE(e.Take('s', r)) << "no S9F9 without a session";
    ASSERT_EQ(a.xtx, 1) << "control requests are left to their own timers";

    ASSERT_EQ(TXAdd(a, Header(1, 1, 3, true, 0, 0x23), kNow), 0);
    // Reports only the open data primary S1F3, with no S9F9, yet clears the whole table, linktest
    // included, so xtx ends at 0.
    ContT3ExpireOpenData(a);
    ASSERT_TRUE(e.Take('r', r));
    EXPECT_EQ(r.head.req, kEvtT3Timeout);
    EXPECT_EQ(r.head.header.SystemBytes(), 0x23u);
    EXPECT_FALSE(e.Take('r', r));
    EXPECT_FALSE(e.Take('s', r));
    EXPECT_EQ(a.xtx, 0);
}

// T6 is 5 s. At kNow + 9000 the first linktest (age 9000 ms) and the second (age 6000 ms) have
// expired; the third was added after that time. One pass removes both and leaves transaction 3 in
// slot 0, at the front of the table.
TEST(ReplyTimeout, SeveralExpiredEntriesInOnePass) {
    EngineBlock e;
    acb& a = e.a();
    ASSERT_EQ(TXAdd(a, Header(0xFFFF, 0, 0, false, 5, 1), kNow), 0);
    ASSERT_EQ(TXAdd(a, Header(0xFFFF, 0, 0, false, 5, 2), kNow + 3000), 0);
    ASSERT_EQ(TXAdd(a, Header(0xFFFF, 0, 0, false, 5, 3), kNow + 10'000), 0);
    ContT3TO(a, kNow + 9000);
    EXPECT_EQ(a.xtx, 1);
    EXPECT_EQ(a.txtab[0].header.transaction, 3);
    Record r;
    int events = 0;
    while (e.Take('r', r)) ++events;
    EXPECT_EQ(events, 2);
}

}  // namespace
}  // namespace qx
