/*
 * Checks FormatSummaryLine, which writes the one-line summary of a SECS message or status event
 * into a caller's buffer for SECS-I over a serial line or TCP and for HSMS. Also checks the
 * trace-kind helpers that name kinds, give categories and map error codes to kinds. A message line
 * shows length, device, wait flag, stream and function, block or session fields, source and
 * transaction, and the block's sd. A status line, used when no header is passed, shows the device
 * or peer and sd. A negative length is an error code and turns the line into an [ERROR] line.
 */
#include "comm/commtrace/summary_line.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "comm/block/modes.h"
#include "comm/commtrace/trace_kind.h"

namespace qx {
namespace {

SecsHeader Head(std::uint16_t device, std::uint8_t stream, std::uint8_t function,
                std::uint16_t block, std::uint16_t source, std::uint16_t transaction) {
    SecsHeader h;
    h.device = device;
    h.stream = stream;
    h.function = function;
    h.SetBlockWord(block);
    h.source = source;
    h.transaction = transaction;
    return h;
}

// The summary shows byte5 as the S field, and that value picks the control-message name.
SecsHeader HsmsHead(std::uint16_t device, std::uint8_t stream, std::uint8_t function,
                    std::uint8_t stype, std::uint16_t source, std::uint16_t transaction) {
    SecsHeader h;
    h.device = device;
    h.stream = stream;
    h.function = function;
    h.byte4 = 0;
    h.byte5 = stype;
    h.source = source;
    h.transaction = transaction;
    return h;
}

// The returned count must equal strlen of the buffer, so the text ends right where the count says.
std::string Summary(const acb& a, int kind, const SecsHeader* head, int length,
                    std::string_view name = {}, int sysError = 0) {
    std::array<char, 512> out;
    SummaryInput in;
    in.kindWord = kind;
    in.head = head;
    in.length = length;
    in.name = name;
    in.sysError = sysError;
    const std::size_t n = FormatSummaryLine(a, in, out);
    EXPECT_EQ(n, std::strlen(out.data()));
    return std::string(out.data(), n);
}

// A false withHead passes a null header, which gives the status-line form; devmode is set per
// case.
struct Case {
    const char* name;
    int kind;
    bool withHead;
    SecsHeader head;
    int length;
    std::uint32_t devmode;
    const char* expected;
};

TEST(SummaryLine, SerialSecs1Messages) {
    // Sends get their block number from the length at 244 bytes per block: 245 bytes give 2 and
    // 10000 give 41. A single block is numbered 0 unless devmode kSingleBlockNumber1 makes it 1.
    // Received messages show the number from the block word, with E only when its top bit is set.
    // -19 turns the kind into ILL_DEVICE, and -984 keeps the kind and appends T4TIMEOUT. Other
    // codes show three numbers and the xeps markers; -104 is shown folded to -239.
    const Case cases[] = {
        {"received single block S1F1 W, no body, block number as received", kTraceReceive, true,
         Head(1, 0x81, 1, 0x8001, 0, 5), 0, 0,
         "RECEIVE     LEN:   0 DEV:0x0001 W S1F1     E BLK:    1 SBT:0x0000.0005 :     3"},
        {"245-byte send with block word 0 shows block 2 with E", kTraceSend, true,
         Head(1, 0x86, 11, 0, 0, 5), 245, 0,
         "SEND        LEN: 245 DEV:0x0001 W S6F11    E BLK:    2 SBT:0x0000.0005 :     3"},
        {"single-block send numbers 0", kTraceSend, true, Head(1, 0x01, 2, 0, 0, 5), 10, 0,
         "SEND        LEN:  10 DEV:0x0001   S1F2     E BLK:    0 SBT:0x0000.0005 :     3"},
        {"single-block send numbers 1 with DEVMODE 0x4", kTraceSend, true,
         Head(1, 0x01, 2, 0, 0, 5), 10, devmode::kSingleBlockNumber1,
         "SEND        LEN:  10 DEV:0x0001   S1F2     E BLK:    1 SBT:0x0000.0005 :     3"},
        {"S9F1 sends print as SEND", kTraceSendS9F1, true, Head(1, 0x09, 1, 0, 0x7fff, 6), 10, 0,
         "SEND        LEN:  10 DEV:0x0001   S9F1     E BLK:    0 SBT:0x7fff.0006 :     3"},
        {"10000 bytes use the long length field", kTraceSend, true, Head(1, 0x06, 3, 0, 0, 5),
         10000, 0,
         "SEND        L: 10000 DEV:0x0001   S6F3     E BLK:   41 SBT:0x0000.0005 :     3"},
        {"a middle block has no E mark", kTraceReceive, true, Head(0x8001, 0x06, 11, 2, 0, 5), 488,
         0, "RECEIVE     LEN: 488 DEV:0x8001   S6F11      BLK:    2 SBT:0x0000.0005 :     3"},
        {"unknown device switches to ILL_DEVICE", kTraceReceive, true,
         Head(9, 0x81, 1, 0x8001, 0, 5), -19, 0,
         "[ERROR] ILL_DEVICE  LEN:   0 DEV:0x0009 W S1F1     E BLK:    1 SBT:0x0000.0005 :     "
         "3:ILL_DEVICE"},
        {"T4 timeout keeps the caller's kind", kTraceReceive, true, Head(1, 0x86, 11, 0x0001, 0, 5),
         -984, 0,
         "[ERROR] RECEIVE     LEN:   0 DEV:0x0001 W S6F11      BLK:    1 SBT:0x0000.0005 :     "
         "3:T4TIMEOUT"},
        {"T2 timeout on receive is a status line",
         kTraceReceive,
         false,
         {},
         -982,
         0,
         "[ERROR] RECEIVE    [/dev/ttyS0            :    3]:T2TIMEOUT"},
        {"other errors show codes and progress markers", kTraceSend, true,
         Head(1, 0x81, 1, 0, 0, 5), -134, 0,
         "[ERROR] SEND       [/dev/ttyS0            :    3] (-134.-134.-5) .. on 300,301,302"},
        {"folded socket errors",
         kTraceReceive,
         false,
         {},
         -104,
         0,
         "[ERROR] RECEIVE    [/dev/ttyS0            :    3] (-239.-104.-5) .. on 300,301,302"},
        {"status without error",
         kTraceInitialize,
         false,
         {},
         0,
         0,
         "INITIALIZE [/dev/ttyS0            :    3]  OK."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        acb a{};
        std::strcpy(a.sdevice, "/dev/ttyS0");
        a.sd = 3;
        a.EditSettings([&](AcbSettings& cfg) { cfg.devmode = c.devmode; });
        // The three xeps values appear as ".. on 300,301,302" on error lines.
        a.xeps0 = 300;
        a.xeps1 = 301;
        a.xeps2 = 302;
        // sysError 5 shows as -5, the third of the error numbers.
        EXPECT_EQ(Summary(a, c.kind, c.withHead ? &c.head : nullptr, c.length, {}, 5), c.expected);
    }
}

// Over TCP the status line adds the port between the device and sd; with no xeps set the markers
// read 0,0,0.
TEST(SummaryLine, Secs1OverTcpStatusShowsDeviceAndPort) {
    acb a{};
    a.EditSettings([&](AcbSettings& cfg) { cfg.secsmode = secsmode::kSecs1OverTcp; });
    std::strcpy(a.sdevice, "line0");
    a.port = 5000;
    a.sd = 12;
    EXPECT_EQ(Summary(a, kTraceConnect, nullptr, 0),
              "CONNECT    [line0          :  5000:   12]  OK.");
    EXPECT_EQ(Summary(a, kTraceAccept, nullptr, -138),
              "[ERROR] ACCEPT     [line0          :  5000:   12] (-138.-138.0) .. on 0,0,0");
}

// HSMS status lines show the tcb address, port and sd. Control messages on device 0xffff get a
// name after the sd. A select response also shows its function byte as Stat, while a link test has
// none. A connect line puts the peer before the message fields, and 123456 bytes use the wider
// "L:" field.
TEST(SummaryLine, HsmsLines) {
    acb a{};
    a.EditSettings([&](AcbSettings& cfg) { cfg.secsmode = secsmode::kHsms; });
    std::strcpy(a.tcb, "10.0.0.5");
    a.port = 5000;
    a.sd = 7;
    const SecsHeader data = HsmsHead(1, 0x81, 1, 0, 1, 2);
    const SecsHeader selectRsp = HsmsHead(0xffff, 0, 1, 2, 0x7fff, 3);
    const SecsHeader separate = HsmsHead(0xffff, 0, 0, 9, 0x7fff, 4);
    const SecsHeader linktest = HsmsHead(0xffff, 0, 0, 5, 0x7fff, 5);
    const Case cases[] = {
        {"data message", kTraceReceive, true, data, 12, 0,
         "RECEIVE     LEN:  12 DEV:0x0001 W S1F1     P:0 S:0 SBT:0x0001.0002 :     7"},
        {"select response with its status", kTraceSend, true, selectRsp, 0, 0,
         "SEND        LEN:   0 DEV:0xffff   S0F1     P:0 S:2 SBT:0x7fff.0003 :     7:Select   "
         "Response (0xffff) Stat=1"},
        {"separate request", kTraceSend, true, separate, 0, 0,
         "SEND        LEN:   0 DEV:0xffff   S0F0     P:0 S:9 SBT:0x7fff.0004 :     7:Separate "
         "Request  (0xffff)"},
        {"linktest request has no status", kTraceReceive, true, linktest, 0, 0,
         "RECEIVE     LEN:   0 DEV:0xffff   S0F0     P:0 S:5 SBT:0x7fff.0005 :     7:LinkTest "
         "Request  (0xffff)"},
        {"connect shows the peer", kTraceHsmsConnect, true, data, 0, 0,
         "CONNECT    [10.0.0.5       :5000] LEN:   0 DEV:0x0001 W S1F1     P:0 S:0 "
         "SBT:0x0001.0002 :     7"},
        {"long message", kTraceReceive, true, data, 123456, 0,
         "RECEIVE     L:123456 DEV:0x0001 W S1F1     P:0 S:0 SBT:0x0001.0002 :     7"},
        {"peer closed",
         kTraceReceive,
         false,
         {},
         -108,
         0,
         "[ERROR] RECEIVE    [10.0.0.5       :  5000:    7] (-108.-108.0) .. on 0,0,0"},
        {"T8 timeout status",
         kTraceReceive,
         false,
         {},
         -988,
         0,
         "[ERROR] RECEIVE    [10.0.0.5       :  5000:    7]:T8TIMEOUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Summary(a, c.kind, c.withHead ? &c.head : nullptr, c.length), c.expected);
    }
}

// A data message takes the given name after the sd; a control message shows its own name and drops
// the given one.
TEST(SummaryLine, MatchedNameIsAppendedToMessagesOnly) {
    acb a{};
    a.EditSettings([&](AcbSettings& cfg) { cfg.secsmode = secsmode::kHsms; });
    const SecsHeader data = HsmsHead(1, 0x81, 1, 0, 1, 2);
    EXPECT_EQ(Summary(a, kTraceReceive, &data, 0, "AreYouThere"),
              "RECEIVE     LEN:   0 DEV:0x0001 W S1F1     P:0 S:0 SBT:0x0001.0002 :     "
              "0:AreYouThere");
    const SecsHeader select = HsmsHead(0xffff, 0, 0, 1, 0x7fff, 3);
    EXPECT_EQ(Summary(a, kTraceSend, &select, 0, "Ignored"),
              "SEND        LEN:   0 DEV:0xffff   S0F0     P:0 S:1 SBT:0x7fff.0003 :     0:Select   "
              "Request  (0xffff)");
}

// A 16-byte buffer holds 15 characters plus the terminator, and the count returned is 15.
TEST(SummaryLine, OutputIsCutToTheBuffer) {
    acb a{};
    std::array<char, 16> out;
    SummaryInput in;
    in.kindWord = kTraceInitialize;
    EXPECT_EQ(FormatSummaryLine(a, in, out), 15u);
    EXPECT_STREQ(out.data(), "INITIALIZE [   ");
}

TEST(TraceKind, NamesCategoriesAndErrorKinds) {
    EXPECT_EQ(TraceKindName(kTraceHsmsConnect), "CONNECT");
    EXPECT_EQ(TraceKindName(kTraceSendS9F9), "SEND");
    EXPECT_EQ(TraceKindName(kTraceForceEnd), "FORCEEND");
    // Kinds without a name give an empty string.
    EXPECT_EQ(TraceKindName(3), "");
    EXPECT_EQ(TraceKindName(99), "");
    EXPECT_STREQ(TraceCategory(kTraceReceive), "RX");
    EXPECT_STREQ(TraceCategory(kTraceSendS9F7), "SX");
    EXPECT_STREQ(TraceCategory(kTraceLineReceive), "RT");
    EXPECT_STREQ(TraceCategory(kTraceLineSend), "ST");
    EXPECT_STREQ(TraceCategory(kTraceT3Timeout), "CT");
    // Codes -980 to -989 map to -960 minus the code: -980 gives 20 and -989 gives 29. -990 and -8
    // give -1.
    for (int code = -989; code <= -980; ++code) {
        SCOPED_TRACE(code);
        EXPECT_EQ(TraceKindOfError(code), -960 - code);
    }
    EXPECT_EQ(TraceKindOfError(-19), kTraceIllDevice);
    EXPECT_EQ(TraceKindOfError(-7), kTraceMessageTooBig);
    EXPECT_EQ(TraceKindOfError(-14), kTraceUnexpectedMessage);
    EXPECT_EQ(TraceKindOfError(-990), -1);
    EXPECT_EQ(TraceKindOfError(-8), -1);
}

}  // namespace
}  // namespace qx
