/*
 * Exercises the transaction table of one engine block: NewSystemBytes hands out system bytes,
 * TXAdd enters primaries that wait for a reply, SearchDel matches a received message against the
 * open entries and removes the one it closes, TXDelete removes by index, and SendErrorMessage
 * queues an S9 message. Every case builds a fresh EngineBlock from its own EngineOptions (devmode,
 * xidmin/xidmax, xtranx, secsmode), so the entry count a().xtx and a().txtab start empty each
 * time. Results are read from return codes, xtx, entry fields and the log lines the block collects
 * per one-letter channel. Time is passed in explicitly, so timer fields compare as exact numbers.
 */
#include "comm/transact/transact.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/engine_block/engine_block.h"
#include "util/base/result.h"

namespace qx {
namespace {

using test::EngineBlock;
using test::EngineOptions;
using test::Header;
using test::Record;

// Fixed clock value handed to TXAdd and SearchDel, so start times are exact; an entry added here
// starts at kNow + kTxSendPending.
constexpr std::int64_t kNow = 1000;

// An S9 body naming `h`: a 10-byte binary item holding its wire form.
std::vector<std::uint8_t> Mhead(const SecsHeader& h) {
    // The two leading bytes stay as written and the ten zeros after them are overwritten with the
    // header, giving a 12-byte body.
    std::vector<std::uint8_t> body = {0x21, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    // The fixed-extent span covers body[2..11], the ten bytes the HSMS header encoder fills.
    HeaderToWireHsms(h, std::span<std::uint8_t, 10>(body.data() + 2, 10));
    return body;
}

// Substring match, so a test can check the fixed start of a log line whose tail varies; an empty
// list gives false.
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines) {
        if (l.find(text) != std::string::npos) return true;
    }
    return false;
}

// With xidmin 1 and xidmax 3, four calls give 1, 2, 3 and then wrap back to 1, not to 0 or 4.
TEST(SystemBytes, WrapFromXidmaxToXidmin) {
    EngineOptions o;
    o.xidmin = 1;
    o.xidmax = 3;
    EngineBlock e(o);
    std::vector<int> lower;
    for (int i = 0; i < 4; ++i) {
        SecsHeader h;
        // The third argument becomes the header's source; the transaction part is what the wrap is
        // checked on.
        ASSERT_EQ(NewSystemBytes(e.a(), h, 0x0042), kOk);
        EXPECT_EQ(h.source, 0x0042);
        lower.push_back(h.transaction);
    }
    EXPECT_EQ(lower, (std::vector<int>{1, 2, 3, 1}));
}

// Only a data primary with the W-bit and a control request are entered; devmode bit 0x10 stops
// entering data messages and bit 0x20 stops entering control messages.
TEST(Transactions, WhatIsEntered) {
    struct Case {
        const char* name;
        std::uint32_t devmode;
        SecsHeader head;
        int entries;
    };
    const Case cases[] = {
        {"primary with W-bit", 0, Header(1, 1, 1, true, 0, 1), 1},
        {"primary without W-bit", 0, Header(1, 6, 11, false, 0, 1), 0},
        {"reply", 0, Header(1, 1, 2, false, 0, 1), 0},
        {"control request", 0, Header(0xFFFF, 0, 0, false, 5, 1), 1},
        {"data off (0x10)", 0x10, Header(1, 1, 1, true, 0, 1), 0},
        {"control off (0x20)", 0x20, Header(0xFFFF, 0, 0, false, 1, 1), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineOptions o;
        o.devmode = c.devmode;
        EngineBlock e(o);
        // TXAdd returns 0 whether or not it enters the message, so xtx is the only sign of an
        // entry.
        EXPECT_EQ(TXAdd(e.a(), c.head, kNow), 0);
        EXPECT_EQ(e.a().xtx, c.entries);
    }
}

// A new data entry's timer is set kTxSendPending past the add time so it does not run while the
// message is still being sent.
TEST(Transactions, DataEntryTimerWaitsForTheEndOfTheSend) {
    EngineBlock e;
    acb& a = e.a();
    const SecsHeader s1f1 = Header(1, 1, 1, true, 0, 0x00000007);
    ASSERT_EQ(TXAdd(a, s1f1, kNow), 0);
    EXPECT_EQ(a.txtab[0].start, kNow + kTxSendPending);
    EXPECT_TRUE(HasLine(e.Lines('p'),
                        "  Add    mess.[   0] DEV:0x0001 W S1F1     P:0 S:0 SBT:0x0000.0007:"));
    // The send loop searches with the reply shape to restart the timer.
    SecsHeader reply = s1f1;
    // Function 2 is the reply shape of S1F1; the send loop searches with it once the send ends.
    reply.function = 2;
    // With the flag true the matching entry is kept and its start moves to the given time, 1000 +
    // 2000 = 3000, instead of being removed.
    EXPECT_EQ(SearchDel(a, reply, true, {}, kNow + 2000), 0);
    EXPECT_EQ(a.xtx, 1);
    EXPECT_EQ(a.txtab[0].start, kNow + 2000);
}

// A reply closes an entry only when stream and system bytes match and its function is the
// primary's plus one, or is 0, which closes any function of that stream; any mismatch returns -2
// and leaves the entry.
TEST(Transactions, RepliesCloseTheirPrimary) {
    struct Case {
        const char* name;
        SecsHeader open;
        SecsHeader reply;
        int rc;
        int left;
    };
    const Case cases[] = {
        {"S1F2 closes S1F1", Header(1, 1, 1, true, 0, 5), Header(1, 1, 2, false, 0, 5), 0, 0},
        {"S1F0 closes S1F1", Header(1, 1, 1, true, 0, 5), Header(1, 1, 0, false, 0, 5), 0, 0},
        {"S1F0 closes S1F3", Header(1, 1, 3, true, 0, 5), Header(1, 1, 0, false, 0, 5), 0, 0},
        {"other system bytes", Header(1, 1, 1, true, 0, 5), Header(1, 1, 2, false, 0, 6), -2, 1},
        {"other function", Header(1, 1, 3, true, 0, 5), Header(1, 1, 2, false, 0, 5), -2, 1},
        {"other stream", Header(1, 2, 1, true, 0, 5), Header(1, 1, 2, false, 0, 5), -2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineBlock e;
        ASSERT_EQ(TXAdd(e.a(), c.open, kNow), 0);
        EXPECT_EQ(SearchDel(e.a(), c.reply, false, {}, kNow), c.rc);
        EXPECT_EQ(e.a().xtx, c.left);
    }
}

// Removing entry 0 shifts the S2F41 entry down to index 0, and the log shows both the removed
// message and the table that is left.
TEST(Transactions, DeleteLineAndRemainingTable) {
    EngineBlock e;
    acb& a = e.a();
    ASSERT_EQ(TXAdd(a, Header(1, 1, 1, true, 0, 1), kNow), 0);
    ASSERT_EQ(TXAdd(a, Header(1, 2, 41, true, 0, 2), kNow), 0);
    ASSERT_EQ(SearchDel(a, Header(1, 1, 2, false, 0, 1), false, {}, kNow), 0);
    ASSERT_EQ(a.xtx, 1);
    EXPECT_EQ(a.txtab[0].header.function, 41);
    const auto lines = e.Lines('p');
    EXPECT_TRUE(HasLine(lines, "  Delete mess.[   0] DEV:0x0001 W S1F1"));
    EXPECT_TRUE(
        HasLine(lines, "  Delete table(   0/   1)   S2F41 DEV:0x0001 P:0 S:0 SBT:0000.0002"));
    // Only index 0 remains, so index 1 is past the end and reports kNotFound.
    EXPECT_EQ(TXDelete(a, kTxDeletedBySearch, 1), kNotFound);
}

// A data reply with no open entry is kNotFound unless devmode bit 0x2 lets it pass; stream 9
// replies and control responses pass; a received data primary or an S9 primary with no body is
// kInvalid; devmode 0x10 skips the data search and returns 0.
TEST(Transactions, UnexpectedRepliesAndPrimaries) {
    struct Case {
        const char* name;
        std::uint32_t devmode;
        SecsHeader head;
        int rc;
    };
    const Case cases[] = {
        {"reply without transaction", 0, Header(1, 1, 2, false, 0, 9), kNotFound},
        {"passed with DEVMODE 0x2", 0x2, Header(1, 1, 2, false, 0, 9), 0},
        {"stream 9 reply", 0, Header(1, 9, 2, false, 0, 9), 0},
        {"control response", 0, Header(0xFFFF, 0, 0, false, 2, 9), 0},
        {"data primary", 0, Header(1, 1, 1, true, 0, 9), kInvalid},
        {"S9 primary without body", 0, Header(1, 9, 7, false, 0, 9), kInvalid},
        {"data search off", 0x10, Header(1, 1, 2, false, 0, 9), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineOptions o;
        o.devmode = c.devmode;
        EngineBlock e(o);
        EXPECT_EQ(SearchDel(e.a(), c.head, false, {}, kNow), c.rc);
    }
}

// The S9's own system bytes 0x7FFF0001 match nothing, so the entry can only be found through the
// header carried in its body; devmode 0x40 keeps the entry and returns kInvalid.
TEST(Transactions, S9MessageClosesTheTransactionItNames) {
    struct Case {
        const char* name;
        std::uint32_t devmode;
        int left;
    };
    for (const Case c : {Case{"closes", 0, 0}, Case{"kept with DEVMODE 0x40", 0x40, 1}}) {
        SCOPED_TRACE(c.name);
        EngineOptions o;
        o.devmode = c.devmode;
        EngineBlock e(o);
        const SecsHeader s2f41 = Header(1, 2, 41, true, 0, 0x00000033);
        ASSERT_EQ(TXAdd(e.a(), s2f41, kNow), 0);
        const auto body = Mhead(s2f41);
        const int rc = SearchDel(e.a(), Header(1, 9, 7, false, 0, 0x7FFF0001), false, body, kNow);
        EXPECT_EQ(rc, c.devmode == 0 ? 0 : kInvalid);
        EXPECT_EQ(e.a().xtx, c.left);
    }
}

// A control response closes only the request with the same system bytes and its own response type;
// a Reject.req closes a data primary unless devmode 0x80 is set, and SearchDel returns 0 in every
// case.
TEST(Transactions, ControlResponsesAndRejects) {
    struct Case {
        const char* name;
        std::uint32_t devmode;
        SecsHeader open;
        SecsHeader received;
        int left;
    };
    const Case cases[] = {
        {"Select.rsp closes Select.req", 0, Header(0xFFFF, 0, 0, false, 1, 4),
         Header(0xFFFF, 0, 0, false, 2, 4), 0},
        {"Linktest.rsp closes Linktest.req", 0, Header(0xFFFF, 0, 0, false, 5, 4),
         Header(0xFFFF, 0, 0, false, 6, 4), 0},
        {"Deselect.rsp does not close Select.req", 0, Header(0xFFFF, 0, 0, false, 1, 4),
         Header(0xFFFF, 0, 0, false, 4, 4), 1},
        {"Reject.req closes a data primary", 0, Header(1, 1, 1, true, 0, 4),
         Header(1, 0, 0, false, 7, 4), 0},
        {"Reject.req closes nothing with DEVMODE 0x80", 0x80, Header(1, 1, 1, true, 0, 4),
         Header(1, 0, 0, false, 7, 4), 1},
        {"a peer's Select.req never closes a data primary", 0, Header(1, 1, 1, true, 0, 4),
         Header(0xFFFF, 0, 0, false, 1, 4), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineOptions o;
        o.devmode = c.devmode;
        EngineBlock e(o);
        ASSERT_EQ(TXAdd(e.a(), c.open, kNow), 0);
        EXPECT_EQ(SearchDel(e.a(), c.received, false, {}, kNow), 0);
        EXPECT_EQ(e.a().xtx, c.left);
    }
}

// xtranx 2 caps the table at two entries; the third TXAdd returns kFull, leaves the count at 2 and
// logs an overflow line.
TEST(Transactions, FullTableRefusesTheThirdPrimary) {
    EngineOptions o;
    o.xtranx = 2;
    EngineBlock e(o);
    EXPECT_EQ(TXAdd(e.a(), Header(1, 1, 1, true, 0, 1), kNow), 0);
    EXPECT_EQ(TXAdd(e.a(), Header(1, 1, 3, true, 0, 2), kNow), 0);
    EXPECT_EQ(TXAdd(e.a(), Header(1, 2, 41, true, 0, 3), kNow), kFull);
    EXPECT_EQ(e.a().xtx, 2);
    EXPECT_TRUE(
        HasLine(e.Lines('t'),
                "[ERROR] Transaction table overflow       [S2F41            SBT:0x0000.0003]"));
}

// The error message goes to the bad message's device: with bit 0x200 set on an HSMS link, bit
// 0x8000 of the id follows the side (0x8001 to 0x0001 on the host, 0x0001 to 0x8001 on equipment,
// 0xFFFF kept), and SECS-I equipment turns 0x0005 into 0x8005.
TEST(ErrorMessage, HeaderAndBody) {
    struct Case {
        const char* name;
        std::uint32_t secsmode;
        std::uint16_t device;
        std::uint16_t expected_device;
    };
    const Case cases[] = {
        {"HSMS keeps 16 bits", 0x1, 0x8001, 0x8001},
        {"HSMS with SECS-I ids, host", 0x201, 0x8001, 0x0001},
        {"HSMS with SECS-I ids, equipment", 0x211, 0x0001, 0x8001},
        {"HSMS with SECS-I ids, 0xFFFF kept", 0x211, 0xFFFF, 0xFFFF},
        {"SECS-I equipment", 0x10, 0x0005, 0x8005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineOptions o;
        o.secsmode = c.secsmode;
        o.srcid1 = 0x7FFF;
        EngineBlock e(o);
        SecsHeader bad = Header(c.device, 1, 1, true, 0, 0x00020003);
        // On a SECS-I link the bad header gets a block word, so the body check also covers the
        // SECS-I wire form.
        if ((c.secsmode & 1) == 0) bad.SetBlockWord(0x8001);
        ASSERT_GE(SendErrorMessage(e.a(), bad, 9, 1), 0);
        Record r;
        // Takes the queued send record; the assertion fails if SendErrorMessage queued nothing.
        ASSERT_TRUE(e.Take('s', r));
        EXPECT_EQ(r.head.req, kReqData);
        EXPECT_EQ(r.head.header.device, c.expected_device);
        EXPECT_EQ(r.head.header.stream, 9);
        EXPECT_EQ(r.head.header.function, 1);
        EXPECT_EQ(r.head.header.byte4, 0);
        EXPECT_EQ(r.head.header.byte5, 0);
        EXPECT_EQ(r.head.header.source, 0x7FFF);
        // The expected body is built like Mhead, with the encoder chosen by bit 0 of secsmode.
        std::vector<std::uint8_t> expected = {0x21, 0x0A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        auto wire = std::span<std::uint8_t, 10>(expected.data() + 2, 10);
        if (c.secsmode & 1) {
            HeaderToWireHsms(bad, wire);
        } else {
            HeaderToWireSecs1(bad, wire);
        }
        EXPECT_EQ(r.body, expected);
        EXPECT_TRUE(HasLine(
            e.Lines('p'), "SendErrorMessage  3.00 QSend SECS (S9F1  ) Q.req=0 rtn=0 len=12 qrtn="));
    }
}

}  // namespace
}  // namespace qx
