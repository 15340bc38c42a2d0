/*
 * Checks how TraceMessage, TraceStatus and TraceRecord turn SECS messages and status events into
 * trace output: a summary line, an item listing in several styles, hex dumps and error lines. The
 * output goes to the block's trace file, its error file and an optional callback. Each test picks
 * the listing style, naming and dumps through trcttype and trctlevel, then compares either the
 * file read back by Lines() or the lines gathered by Collect. The expected text fixes each
 * record's level: summary 3, head dump 5, listing 6 and body dump 7, with HSMS control messages
 * traced five levels deeper.
 */
#include "comm/commtrace/message_trace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "comm/block/modes.h"
#include "comm/commtrace/comm_record.h"
#include "comm/commtrace/line_control.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/mdmssg/md_table_set.h"
#include "trace_fixture.h"

namespace qx {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// The summary shows stream 0x81 as "W S1F1" and block word 0x8001 as "E BLK: 1": the top bit of
// each is a flag and the low bits are the number.
SecsHeader S1F1W() {
    SecsHeader h;
    h.device = 1;
    h.stream = 0x81;
    h.function = 1;
    h.SetBlockWord(0x8001);
    h.transaction = 5;
    return h;
}

// L[2] { U4 1001, A "OK" }
const std::vector<std::uint8_t> kListOfTwo = {0x01, 0x02, 0xB1, 0x04, 0x00, 0x00,
                                              0x03, 0xE9, 0x41, 0x02, 'O',  'K'};

// LEN is the body size, 12 bytes for kListOfTwo.
constexpr const char* kS1F1Summary =
    "RECEIVE     LEN:  12 DEV:0x0001 W S1F1     E BLK:    1 SBT:0x0000.0005 :     3";

// Records handed to the trace callback; engine threads call it concurrently.
std::mutex g_mutex;
std::vector<std::string> g_records;
// Every call must pass back the value 77 that the tests store in fnctrcud.
void Collect(std::uint64_t user, const char* line) {
    EXPECT_EQ(user, 77u);
    std::lock_guard lock(g_mutex);
    g_records.emplace_back(line);
}

class MessageTrace : public test::TraceFixture {
  protected:
    // g_records is a global that outlives each test, so it is emptied before every one.
    void SetUp() override {
        TraceFixture::SetUp();
        g_records.clear();
    }
    // The body size doubles as the length argument, so the summary's LEN matches the bytes passed.
    void Trace(int kind, const SecsHeader& h, const std::vector<std::uint8_t>& body, int level) {
        TraceMessage(a_, kind, &h, body, static_cast<int>(body.size()), level);
    }
};

// In the bracketed style each list opens with "<L[n]" and closes with ">" at the list's own
// indent, even when the list is empty. Every finished level is closed before the next outer item.
TEST_F(MessageTrace, BracketedListingClosesLists) {
    a_.EditSettings([&](AcbSettings& cfg) { cfg.trcttype = 0x0021; });
    struct Case {
        const char* name;
        std::vector<std::uint8_t> body;
        std::vector<std::string> listing;
    };
    const std::vector<Case> cases = {
        {"list of two items",
         kListOfTwo,
         {"  <L[2]", "    <U4[1] 1001>", "    <A[2] \"OK\">", "  >"}},
        {"empty list inside a list",
         {0x01, 0x02, 0x01, 0x00, 0x41, 0x01, 'x'},
         {"  <L[2]", "    <L[0]", "    >", "    <A[1] \"x\">", "  >"}},
        {"two levels closed before a top-level item",
         {0x01, 0x01, 0x01, 0x01, 0x41, 0x01, 'x', 0x41, 0x01, 'y'},
         {"  <L[1]", "    <L[1]", "      <A[1] \"x\">", "    >", "  >", "  <A[1] \"y\">"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // For each case the trace is closed, its file removed and the trace reopened, so Lines()
        // returns only that case's output.
        QXWTraceClose(&a_.trct);
        std::remove((dir_ + "/t.trc").c_str());
        OpenTrace(a_.trct, "t.trc", 30);
        Trace(kTraceReceive, S1F1W(), c.body, 3);
        const std::vector<std::string> lines = Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_THAT(lines[0], StartsWith("RECEIVE     LEN:"));
        EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()), c.listing);
    }
}

// The default style lists items as "type[count]=value", indents two more spaces per depth and
// writes no closing lines.
TEST_F(MessageTrace, PlainStyleHasNoClosingLines) {
    Trace(kTraceReceive, S1F1W(), kListOfTwo, 3);
    EXPECT_THAT(Lines(), ElementsAre(kS1F1Summary, "  L[2]", "    U4[1]=1001", "    A[2]=\"OK\""));
}

// With this type the top item starts at column 0 and nested items still indent by two.
TEST_F(MessageTrace, FlatListingWithoutIndent) {
    a_.EditSettings([&](AcbSettings& cfg) { cfg.trcttype = 0x0401; });
    Trace(kTraceReceive, S1F1W(), kListOfTwo, 3);
    EXPECT_THAT(Lines(), ElementsAre(kS1F1Summary, "L[2]", "  U4[1]=1001", "  A[2]=\"OK\""));
}

// The second list element has a format byte the listing rejects. The items before it are listed,
// followed by one line reporting -22 with the form and item number, and nothing after that.
TEST_F(MessageTrace, IllegalFormatCodeListsItemsBeforeItAndOneErrorLine) {
    const std::vector<std::uint8_t> body = {0x01, 0x02, 0xB1, 0x04, 0x00, 0x00,
                                            0x03, 0xE9, 0x0D, 0x01, 0x00};
    Trace(kTraceReceive, S1F1W(), body, 3);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[1], "  L[2]");
    EXPECT_EQ(lines[2], "    U4[1]=1001");
    EXPECT_THAT(lines[3], StartsWith("  MESSAGE STRUCTURE ERROR (-22) [Illegal format code "
                                     "appeared]  form=003 #item="));
}

// The definition file names S1F1 as S1F1AYT and names its two items SVID and MDLN. With the table
// passed, the summary ends in ":S1F1AYT", a name line follows, and each item shows its name before
// the '='. The same message traced without the table is listed unnamed.
TEST_F(MessageTrace, MatchedMessageIsNamed) {
    {
        std::ofstream def(dir_ + "/defs.sml");
        def << "S1F1AYT W\n<L[2]\n<U4[1] SVID\n<A[0..10] MDLN\n>\n";
    }
    MdTableSet defs;
    MdConnectionInfo info;
    ASSERT_EQ(defs.Load(0, info, dir_ + "/defs.sml"), 0);
    a_.EditSettings([&](AcbSettings& cfg) {
        cfg.trcttype = 0x0881;  // naming, name line, listing
    });
    const SecsHeader head = S1F1W();
    TraceMessage(a_, kTraceReceive, &head, kListOfTwo, 12, 3, &defs);
    TraceMessage(a_, kTraceReceive, &head, kListOfTwo, 12, 3);  // no definitions
    EXPECT_THAT(Lines(), ElementsAre(std::string(kS1F1Summary) + ":S1F1AYT", "  [S1F1AYT]",
                                     "  L[2]", "    U4[1]SVID=1001", "    A[2]MDLN=\"OK\"",
                                     kS1F1Summary, "  L[2]", "    U4[1]=1001", "    A[2]=\"OK\""));
}

// With the trace file closed the callback gets nothing either, for messages and status alike.
TEST_F(MessageTrace, NothingWhenTheTraceIsOff) {
    QXWTraceClose(&a_.trct);
    a_.fnctrc = Collect;
    a_.fnctrcud = 77;
    Trace(kTraceReceive, S1F1W(), kListOfTwo, 1);
    TraceStatus(a_, kTraceInitialize, 0, 1);
    EXPECT_TRUE(g_records.empty());
}

// A shutdown status is followed by three empty lines; an initialize status is not.
TEST_F(MessageTrace, ShutdownEndsWithThreeLineEnds) {
    TraceStatus(a_, kTraceShutdown, 0, 2);
    TraceStatus(a_, kTraceInitialize, 0, 2);
    EXPECT_THAT(Lines(), ElementsAre("SHUTDOWN   [/dev/ttyS0            :    3]  OK.", "", "", "",
                                     "INITIALIZE [/dev/ttyS0            :    3]  OK."));
}

// The error file, opened at level 1, takes only error records: the T2 timeout and the failed send,
// but not the good message. The main file still gets everything: one status line, four message
// lines and one send error.
TEST_F(MessageTrace, ErrorsAlsoGoToTheErrorFile) {
    OpenTrace(a_.trce, "e.trc", 1);
    TraceStatus(a_, kTraceReceive, -982, 3);       // T2 timeout, a status line
    Trace(kTraceReceive, S1F1W(), kListOfTwo, 3);  // a good message stays out
    TraceMessage(a_, kTraceSend, nullptr, {}, -134, 3);
    const std::vector<std::string> errors = Lines("e.trc");
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "[ERROR] RECEIVE    [/dev/ttyS0            :    3]:T2TIMEOUT");
    EXPECT_THAT(errors[1], StartsWith("[ERROR] SEND       [/dev/ttyS0            :    3] (-134."));
    EXPECT_EQ(Lines().size(), 1u + 4u + 1u);
}

// An error line of a typed result shows its int and, first, its public code:
// a library code that shares its value with a negated errno is not folded as
// that errno; a real system error still is.
TEST_F(MessageTrace, PublicCodeOfATypedResultFollowsItsKind) {
    // Each shown triple starts with the public code, then the int, then a third field that is 0 in
    // every case here. For example, Code(-100) shows -100 twice, while Errno(ENETDOWN) shows -228
    // first and -100 as its int.
    struct Case {
        const char* what;
        SysResult result;
        const char* shown;
    } cases[] = {
        {"frame address in use (-ENETDOWN)", SysResult::Code(-100), "(-100.-100.0)"},
        {"network down", SysResult::Errno(ENETDOWN), "(-228.-100.0)"},
        {"queue alloc (-EHOSTDOWN)", SysResult::Code(-112), "(-112.-112.0)"},
        {"host down", SysResult::Errno(EHOSTDOWN), "(-238.-112.0)"},
        {"connect failed (-ENOTCONN)", SysResult::Code(-107), "(-107.-107.0)"},
        {"too many files", SysResult::Errno(EMFILE), "(-28.-24.0)"},
        {"no data", SysResult::Code(-120), "(-951.-120.0)"},
        {"unfolded errno", SysResult::Errno(EPIPE), "(-32.-32.0)"},
        {"closing", SysResult::Code(-13), "(-13.-13.0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // errno is zeroed before each call so every case starts from the same errno.
        errno = 0;
        TraceStatus(a_, kTraceConnect, c.result, 2);
        const std::vector<std::string> lines = Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_THAT(lines.back(), HasSubstr(std::string(" ") + c.shown + " .. on "));
    }
    // An int whose kind was not kept is still read as a negated errno.
    errno = 0;
    // A bare -100 carries no kind, so it is read as -ENETDOWN and shown as -228, like the Errno
    // case above.
    TraceStatus(a_, kTraceConnect, -100, 2);
    EXPECT_THAT(Lines().back(), HasSubstr(" (-228.-100.0) .. on "));
}

// At trace level 7, a control message traced at 3 lands at 8 and is dropped, while the same
// message traced at 2 lands at 7 and is written. The data message at 3 is written as usual, so
// exactly two lines result.
TEST_F(MessageTrace, HsmsLinkTestIsTracedFiveLevelsDeeper) {
    a_.EditSettings([&](AcbSettings& cfg) { cfg.secsmode = secsmode::kHsms; });
    QXWTraceSet(&a_.trct, -1, -1, 7, 0);
    SecsHeader linktest;
    linktest.device = 0xffff;
    linktest.byte5 = 5;
    SecsHeader data = linktest;
    data.byte5 = 0;
    data.stream = 1;
    data.function = 1;
    TraceMessage(a_, kTraceReceive, &linktest, {}, 0, 3);
    TraceMessage(a_, kTraceReceive, &data, {}, 0, 3);
    TraceMessage(a_, kTraceReceive, &linktest, {}, 0, 2);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_THAT(lines[0], HasSubstr("S1F1"));
    EXPECT_THAT(lines[1], HasSubstr("LinkTest Request"));
}

// Two threads each trace 40 messages of four lines. Every group of four must stay together,
// summary first and the A item last, and the callback must receive as many lines as the file
// holds.
TEST_F(MessageTrace, ConcurrentTracesKeepTheirLinesTogether) {
    a_.fnctrc = Collect;
    a_.fnctrcud = 77;
    // A trctlevel of 30 lets the callback take every record, so its count can be compared with the
    // file's.
    a_.EditSettings([&](AcbSettings& cfg) { cfg.trctlevel = 30; });
    constexpr int kEach = 40;
    auto run = [&](int kind) {
        for (int i = 0; i < kEach; ++i) Trace(kind, S1F1W(), kListOfTwo, 3);
    };
    {
        // The jthreads join when this block ends, before the file is read.
        std::jthread rx(run, kTraceReceive);
        std::jthread sx(run, kTraceSend);
    }
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 2u * kEach * 4u);
    for (std::size_t i = 0; i < lines.size(); i += 4) {
        SCOPED_TRACE(i);
        EXPECT_THAT(lines[i], HasSubstr("S1F1"));
        EXPECT_EQ(lines[i + 1], "  L[2]");
        EXPECT_EQ(lines[i + 3], "    A[2]=\"OK\"");
    }
    EXPECT_EQ(g_records.size(), lines.size());
}

// Expected "%06d.%06d.%03d" of a preset time in local time.
std::string Stamp(long seconds, int ms) {
    const time_t t = seconds;
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d.%02d%02d%02d.%03d", tm.tm_year % 100,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
    return buf;
}

// With trctlevel 5 the callback takes the records at levels 4 and 5 but not 6. The number after
// the stamp differs by record: 0 for these notes, 1 for the receive summary and 53 for the head
// dump.
TEST_F(MessageTrace, CallbackGetsRecordsUpToTheLevel) {
    a_.fnctrc = Collect;
    a_.fnctrcud = 77;
    a_.EditSettings([&](AcbSettings& cfg) {
        cfg.trctlevel = 5;
        cfg.trcttype = 0x0003;  // listing and dumps
    });
    const long when = 1700000000;
    for (int level : {4, 5, 6}) {
        // The time is preset before each record so its stamp is known.
        QXWTracePresetTime(&a_.trct, when, 123);
        TraceRecord(a_, level, kTraceControl, "note");
    }
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[0], Stamp(when, 123) + ": 0: 4:note");
    EXPECT_EQ(g_records[1], Stamp(when, 123) + ": 0: 5:note");

    // Summary at 3, head dump at 5, listing at 6 and body dump at 7.
    g_records.clear();
    QXWTracePresetTime(&a_.trct, when, 456);
    Trace(kTraceReceive, S1F1W(), kListOfTwo, 3);
    // Of the four message records, only the summary at 3 and the head dump at 5 pass trctlevel 5;
    // the file has no such limit.
    ASSERT_EQ(g_records.size(), 2u);
    EXPECT_EQ(g_records[0], Stamp(when, 456) + ": 1: 3:" + kS1F1Summary);
    EXPECT_THAT(g_records[1], HasSubstr(":53: 5:  Head  [  0] 00 01 81 01 80 01 00 00  00 05 "));
    EXPECT_GT(Lines().size(), 5u);  // the file takes every level
}

TraceTime FixedClock() {
    return {1686836701, 123};
}  // 2023-06-15 13:45:01.123 UTC

// The file bytes of a relayed message's records with the library's prefix:
// status, line control, a message with listing and dumps each way.
TEST_F(MessageTrace, RelayedMessageFileBytesAreUnchanged) {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    a_.EditSettings([&](AcbSettings& cfg) { cfg.trcttype = 0x0003; });
    // The clock and process id are fixed and TZ is set to UTC0 just above, so every prefix reads
    // 230615.134501.123 and 4321.
    TraceSetClock(&a_.trct, FixedClock);
    QXWTraceSetProcessId(&a_.trct, 4321);
    QXWTraceSet(&a_.trct, kTraceOutFile, 0x810F, 30, 0);
    TraceRecord(a_, 1, kTraceControl, "note");
    const std::uint8_t enq = 0x05;
    TraceLineControl(a_, kTraceLineSend, kLineSend, LineItem::kCharacter, {&enq, 1});
    Trace(kTraceReceive, S1F1W(), kListOfTwo, 3);
    SecsHeader reply = S1F1W();
    reply.stream = 1;
    reply.function = 2;
    Trace(kTraceSend, reply, {0x41, 0x01, 'x'}, 3);
    std::ifstream in(dir_ + "/t.trc", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // After the stamp, ':' marks a plain record, '+' a message summary or dump and '-' a listing
    // line. Each record ends in "\r\n", and the file is read in binary so nothing is translated.
    const char* expected =
        "230615.134501.123: 4321: 1:CT:note\r\n"
        "230615.134501.123: 4321: 6:ST:Send    :05:ENQ\r\n"
        "230615.134501.123+ 4321: 3:RX:RECEIVE     LEN:  12 DEV:0x0001 W S1F1     E BLK:    1 "
        "SBT:0x0000.0005 :     3\r\n"
        "230615.134501.123- 4321: 6:RX:  L[2]\r\n"
        "230615.134501.123- 4321: 6:RX:    U4[1]=1001\r\n"
        "230615.134501.123- 4321: 6:RX:    A[2]=\"OK\"\r\n"
        "230615.134501.123+ 4321: 5:RX:  Head  [  0] 00 01 81 01 80 01 00 00  00 05                "
        "  :..........\r\n"
        "230615.134501.123+ 4321: 7:RX:  Data  [  0] 01 02 b1 04 00 00 03 e9  41 02 4f 4b          "
        "  :........A.OK\r\n"
        "230615.134501.123+ 4321: 3:SX:SEND        LEN:   3 DEV:0x0001   S1F2     E BLK:    1 "
        "SBT:0x0000.0005 :     3\r\n"
        "230615.134501.123- 4321: 6:SX:  A[1]=\"x\"\r\n"
        "230615.134501.123+ 4321: 5:SX:  Head  [  0] 00 01 01 02 80 01 00 00  00 05                "
        "  :..........\r\n"
        "230615.134501.123+ 4321: 7:SX:  Data  [  0] 41 01 78                                      "
        "  :A.x\r\n";
    EXPECT_EQ(bytes, expected);
}

// A record above the trace level is refused: CommTraceWants answers false for 6 at level 5,
// TraceRecordF returns 0, and the file stays empty.
TEST_F(MessageTrace, FilteredRecordsCostNothing) {
    a_.EditSettings([&](AcbSettings& cfg) { cfg.trctlevel = 5; });
    QXWTraceSet(&a_.trct, -1, -1, 5, 0);
    EXPECT_FALSE(CommTraceWants(a_, 6));
    EXPECT_TRUE(CommTraceWants(a_, 5));
    EXPECT_EQ(
        TraceRecordF(a_, std::source_location::current(), 6, kTraceControl, "CT", "%s", "never"),
        0);
    EXPECT_TRUE(Lines().empty());
}

}  // namespace
}  // namespace qx
