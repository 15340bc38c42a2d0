// Lines of the converter's panes: output routine, record lines, listing, dump.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "comm/block/acb.h"
#include "comm/mssg/secs_header.h"
#include "converter/core/conv_state.h"
#include "converter/core/pane_feed.h"
#include "converter/core/qxsconv.h"
#include "tests/support/pane_capture/pane_capture.h"

namespace qx::test {
namespace {

// The link blocks and the list and hex display flags are shared engine state. They are reset
// before and after each test, and capture_ records every line sent to each pane.
class TraceDisplay : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const BlockPtr& a : conv::Engine().link) a->Reset();
        QXSConvSetDisplay(0);
        capture_.Clear();
    }
    void TearDown() override {
        for (const BlockPtr& a : conv::Engine().link) a->Reset();
        QXSConvSetDisplay(0);
    }
    // Text after the 24-character prefix; checks the prefix's shape.
    static std::string AfterPrefix(const std::string& line, const char* kind) {
        EXPECT_TRUE(HasPrefixShape(line, kind)) << line;
        // A line shorter than the prefix yields an empty string, after the expectation above has
        // already flagged it.
        return line.size() >= 24 ? line.substr(24) : "";
    }
    // "%c %06d.%03d: %s: " with the kind's 8-character name.
    static bool HasPrefixShape(const std::string& line, const char* kind) {
        // Layout of the prefix: column 0 holds a mark, column 1 a space, columns 2 to 7 six time
        // digits, column 8 a dot, columns 9 to 11 milliseconds, columns 12 and 13 ": ", columns 14
        // to 21 the kind, and columns 22 and 23 ": ".
        if (line.size() < 24 || line[1] != ' ' || line[8] != '.' || line.compare(12, 2, ": ") != 0)
            return false;
        for (int i : {2, 3, 4, 5, 6, 7, 9, 10, 11})
            if (!std::isdigit(static_cast<unsigned char>(line[static_cast<std::size_t>(i)])))
                return false;
        // kind must already be padded to eight characters, as in "SEND    ", so that kind plus ":
        // " fills columns 14 to 23.
        return line.compare(14, 10, std::string(kind) + ": ") == 0;
    }
    PaneCapture capture_;
};

// Device, stream and function are narrowed to the header's field widths, and the 32-bit XID goes
// into the system bytes. A stream such as 0x81 carries the SECS W bit in its top bit.
SecsHeader Header(int device, int stream, int function, std::uint32_t xid) {
    SecsHeader h;
    h.device = static_cast<std::uint16_t>(device);
    h.stream = static_cast<std::uint8_t>(stream);
    h.function = static_cast<std::uint8_t>(function);
    h.SetSystemBytes(xid);
    return h;
}

TEST_F(TraceDisplay, PrintAppendsLineEndUnlessPresentAndMasksFlags) {
    struct Case {
        const char* name;
        int flags;
        const char* text;
        const char* raw;
        int pane_flags;
    };
    const Case cases[] = {
        {"plain text gets CR LF", 0x00, "abc", "abc\r\n", 0},
        {"ends in LF stays", 0x80, "abc\n", "abc\n", 0x80},
        {"empty text", 0x00, "", "\r\n", 0},
        {"no expansion without 0x01", 0x7E, "100%d", "100%d\r\n", 0},
        {"pane bit kept, other bits dropped", 0xFF, "x", "x\r\n", 0x80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture_.Clear();
        QXSConvPrint(c.flags & ~kConvFormat, "%s", c.text);
        // Unformatted output prints the format itself; use the text as the format.
        capture_.Clear();
        // Only with kConvFormat, the 0x01 bit, is the text expanded as a printf format. The
        // formatted case therefore passes the text as an argument and not as the format.
        if (c.flags & kConvFormat) {
            QXSConvPrint(c.flags, "%s", c.text);
        } else {
            QXSConvPrint(c.flags, c.text);
        }
        const auto lines = capture_.Lines();
        ASSERT_EQ(lines.size(), 1u);
        // CR LF is added only when the text does not already end in LF. Of the flag bits, only
        // 0x80 reaches the pane.
        EXPECT_EQ(lines[0].raw, c.raw);
        EXPECT_EQ(lines[0].flags, c.pane_flags);
    }
    capture_.Clear();
    // 0x81 is format plus pane bit: the result is "n=42" with CR LF, and the pane sees 0x80.
    QXSConvPrint(0x81, "n=%d", 42);
    ASSERT_EQ(capture_.Lines().size(), 1u);
    EXPECT_EQ(capture_.Lines()[0].raw, "n=42\r\n");
    EXPECT_EQ(capture_.Lines()[0].flags, 0x80);
}

// LEN takes four columns. From 10000 bytes on, the label shortens to "L:" and the number takes
// five, so 9999 gives "LEN:9999" and 10000 gives "L: 10000". The XID is shown as two 16-bit
// halves, so 0x00010005 becomes 0x0001.0005.
TEST_F(TraceDisplay, HeadLineFields) {
    struct Case {
        const char* name;
        int length;
        int did;
        int sf;
        std::uint32_t xid;
        const char* expected;
    };
    const Case cases[] = {
        {"received S1F13 W", 12, 1, 0x8000 | 0x010D, 0x00010005,
         "LEN:  12 DEV:0x0001 W S1F13    XID:0x0001.0005 : S1F13"},
        {"9999 bytes", 9999, 2, 0x0102, 0x00000001,
         "LEN:9999 DEV:0x0002   S1F2     XID:0x0000.0001 : S1F2"},
        {"10000 bytes", 10000, 2, 0x0102, 0x00000001,
         "L: 10000 DEV:0x0002   S1F2     XID:0x0000.0001 : S1F2"},
        {"low half ffff", 0, 0x7fff, 0x8000 | 0x7FFF, 0x0001FFFF,
         "LEN:   0 DEV:0x7fff W S127F255 XID:0x0001.ffff : S127F255"},
    };
    // The body is 10000 bytes long, so that even the largest length in the cases is backed by real
    // data.
    std::vector<std::uint8_t> body(10000, 0x41);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture_.Clear();
        // sf packs the stream in its high byte with 0x8000 as W. For example, 0x810D gives stream
        // 0x81 and function 0x0D, shown as "W S1F13". 0x7FFF gives 0xFF and 0xFF, shown as
        // S127F255.
        const SecsHeader h = Header(c.did, c.sf >> 8, c.sf & 0xFF, c.xid);
        QXSConvTraceLine(kConvReceive, c.did, c.sf, c.xid, &h, body.data(), c.length);
        const auto lines = capture_.Pane(0);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(AfterPrefix(lines[0], "RECEIVE "), c.expected);
    }
}

TEST_F(TraceDisplay, SendResultAndControlHeadLinesHaveNoName) {
    const SecsHeader h = Header(1, 1, 2, 7);
    // For a send result the head line ends in " : " with no message name, and its first character
    // is '#'.
    QXSConvTraceLine(kConvSendResult | kConvPane1, 1, 0x0102, 7, &h, nullptr, 0);
    const auto lines = capture_.Pane(1);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(AfterPrefix(lines[0], "S-RESULT"),
              "LEN:   0 DEV:0x0001   S1F2     XID:0x0000.0007 : ");
    EXPECT_EQ(lines[0][0], '#');
}

// A negative length is a status code, so header and body are null. The line then depends only on
// the code, on device 5 and on the XID, shown as 0x7fff.0003. Only -951 keeps the caller's kind;
// the others become CONTROL lines. Codes with no text of their own, such as -970 and -993, print
// "Other error".
TEST_F(TraceDisplay, StatusNotificationsAreOneLine) {
    struct Case {
        const char* name;
        int kind;
        int value;
        const char* prefix_kind;
        const char* text;
    };
    const Case cases[] = {
        {"no data keeps its kind", kConvReceive, -951, "RECEIVE ", "STATUS: 951 : No data"},
        // The T3 line names the primary that got no reply.
        {"T3", kConvReceive, -983, "CONTROL ",
         "T3 Timeout occur : S1F4 DEV:0x0005 XID:0x7fff.0003"},
        {"T8", kConvReceive, -988, "CONTROL ", "T8 Timeout occur"},
        {"connect error", kConvSend, -961, "CONTROL ", "Connect error"},
        {"illegal block", kConvReceive, -980, "CONTROL ", "Illegal block#"},
        {"retry over", kConvReceive, -989, "CONTROL ", "Retry over"},
        {"no message", kConvReceive, -990, "CONTROL ", "No message time out"},
        {"connected", kConvReceive, -991, "CONTROL ", "Connected"},
        {"selected", kConvReceive, -992, "CONTROL ", "Selected   (0x0005)"},
        {"separated", kConvReceive, -996, "CONTROL ", "Separated  (0x0005)"},
        {"rejected", kConvReceive, -997, "CONTROL ", "Rejected (4) XId=0x7fff0003"},
        {"deselected", kConvReceive, -998, "CONTROL ", "Deselected (0x0005)"},
        {"not connected", kConvReceive, -999, "CONTROL ", "Not connected"},
        {"gap in the table", kConvReceive, -970, "CONTROL ", "Other error"},
        {"after selected", kConvReceive, -993, "CONTROL ", "Other error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture_.Clear();
        QXSConvTraceLine(c.kind | kConvPane1, 5, 0x0104, 0x7FFF0003, nullptr, nullptr, c.value);
        const auto lines = capture_.Pane(1);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(AfterPrefix(lines[0], c.prefix_kind), c.text);
    }
}

// The brackets hold the passed value, then link 0's xerr and xeps0. The passed length is the error
// code, so the LEN of 12 in the following head line comes from xlen. That head line has no prefix;
// it is indented 24 spaces instead.
TEST_F(TraceDisplay, ErrorLinesAndTheHeadLineThatFollows) {
    acb& a = *conv::Engine().link[0];
    a.xerr = -19;
    a.xeps0 = 303;
    a.xlen = 12;
    struct Case {
        const char* name;
        int value;
        const char* error;
        bool head;
    };
    const Case cases[] = {
        {"device", -19, "ERROR  [-19.-19.303] : No such device ID", true},
        {"checksum", -8, "ERROR  [-8.-19.303] : SECS-1 illegal check sum", true},
        {"sequence", -61, "ERROR  [-61.-19.303] : Illegal protocol sequence", true},
        {"too large", -7, "ERROR  [-7.-19.303] : Data size too large", true},
        {"unexpected", -14, "ERROR  [-14.-19.303] : Unexpected message receive", true},
        {"send time out", -238, "ERROR  [-238.-19.303] : Sending time out", true},
        {"memory", -12, "ERROR  [-12.-19.303] : Memmory allocation", false},
        {"queue", -28, "ERROR  [-28.-19.303] : No space on queue", false},
        {"unlisted", -5, "ERROR  [-5.-19.303]", false},
    };
    const std::uint8_t body[12] = {};
    const SecsHeader h = Header(9, 0x81, 1, 0x00010002);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture_.Clear();
        QXSConvTraceLine(kConvSend, 9, 0x8101, 0x00010002, &h, body, c.value);
        const auto lines = capture_.Pane(0);
        // The first six codes are followed by the head line. Memory, queue and unlisted codes give
        // the error line alone, and the unlisted code has no text.
        ASSERT_EQ(lines.size(), c.head ? 2u : 1u);
        EXPECT_EQ(AfterPrefix(lines[0], "SEND    "), c.error);
        if (c.head) {
            EXPECT_EQ(lines[1], std::string(24, ' ') +
                                    "LEN:  12 DEV:0x0009 W S1F1     XID:0x0001.0002 : S1F1");
        }
    }
}

// L[2] { U4 1001, L[0] }
const std::uint8_t kNestedBody[] = {0x01, 0x02, 0xB1, 0x04, 0x00, 0x00, 0x03, 0xE9, 0x01, 0x00};

// One source of pane lines: the feed of the live page gets the same lines as
// the print callback, and with a reader attached also the listing and dump,
// tagged, which the panes get only when their display flags ask for them.
TEST_F(TraceDisplay, FeedGetsThePanesLinesAndListingAndDumpForItsReaders) {
    const SecsHeader h = Header(1, 0x81, 1, 0x00010002);
    // The reader is attached to the shared feed. The first take drains whatever earlier tests
    // left, so each pass reads only its own record.
    conv::PaneFeed::Reader reader(conv::Feed());
    auto take = [&] {
        return reader.Next(std::chrono::steady_clock::now(), [] { return false; }, 10000);
    };
    (void)take();
    struct Case {
        const char* name;
        int display;
        bool panesList;
        bool panesHex;
    } cases[] = {{"display off", 0, false, false},
                 {"list on", kConvListDisplay, true, false},
                 {"both on", kConvListDisplay | kConvHexDisplay, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXSConvSetDisplay(c.display);
        capture_.Clear();
        QXSConvTraceLine(kConvReceive | kConvPane1, 1, 0x8101, 0x00010002, &h, kNestedBody,
                         sizeof kNestedBody);
        const auto panes = capture_.Pane(1);
        const auto fed = take();
        std::vector<std::string> fedHead, fedForPanes;
        int list = 0, hex = 0;
        for (const auto& f : fed) {
            EXPECT_EQ(f.pane, 1);
            if (f.part == conv::LinePart::kList) ++list;
            if (f.part == conv::LinePart::kHex) ++hex;
            if (f.part == conv::LinePart::kHead) fedHead.push_back(f.text);
            // A fed line counts as pane output when it is the head, a listing line with list
            // display on, or a dump line with hex display on. While a reader exists, the feed
            // carries the listing and the dump in every case.
            if (f.part == conv::LinePart::kHead || (f.part == conv::LinePart::kList && c.panesList) ||
                (f.part == conv::LinePart::kHex && c.panesHex))
                fedForPanes.push_back(f.text);
        }
        EXPECT_EQ(fedHead.size(), 1u);
        EXPECT_GT(list, 0);
        EXPECT_GT(hex, 0);
        EXPECT_EQ(fedForPanes, panes);  // the same lines, in the same order
    }
}

TEST_F(TraceDisplay, ListingStyleTwoClosesEmptyListAtOnce) {
    // With 0x20, items are wrapped in < and >, and lists get closing lines. The empty L[0] is
    // closed on the next line. Indentation is two spaces per level, starting at two.
    QXSConvListMessage(0x20 | 0x400 | kConvReceive, kNestedBody, sizeof kNestedBody, nullptr);
    const std::vector<std::string> expected = {
        "  <L[2]", "    <U4[1] 1001>", "    <L[0]", "    >", "  >",
    };
    EXPECT_EQ(capture_.Pane(0), expected);
}

TEST_F(TraceDisplay, ListingStyleZeroHasNoClosingLines) {
    // Without 0x20, items print as name[count]=value and lists get no closing lines. kConvPane1
    // sends them to pane 1.
    QXSConvListMessage(0x400 | kConvSend | kConvPane1, kNestedBody, sizeof kNestedBody, nullptr);
    const std::vector<std::string> expected = {"  L[2]", "    U4[1]=1001", "    L[0]"};
    EXPECT_EQ(capture_.Pane(1), expected);
}

TEST_F(TraceDisplay, ListingReportsStructureError) {
    // L[1] { U4 whose length runs past the end }: the error follows the list head.
    const std::uint8_t body[] = {0x01, 0x01, 0xB1, 0x08, 0x00, 0x00};
    // The listing stops at the bad item, so no closing lines follow the error line.
    QXSConvListMessage(0x20 | 0x400 | kConvReceive, body, sizeof body, nullptr);
    const std::vector<std::string> expected = {
        "  <L[1]",
        "  MESSAGE STRUCTURE ERROR (-7) [Item size exceed total message size]  form=054 #item=2",
    };
    EXPECT_EQ(capture_.Pane(0), expected);
}

TEST_F(TraceDisplay, ListingOfEmptyBodyAndStyleTwoClosingAfterNestedEnd) {
    // L[1] { L[1] { U1 7 } }: two closing lines at the end, deepest first.
    const std::uint8_t body[] = {0x01, 0x01, 0x01, 0x01, 0xA5, 0x01, 0x07};
    QXSConvListMessage(0x20 | 0x400 | kConvReceive, body, sizeof body, nullptr);
    // The call with no body adds no lines, so all five expected lines come from the first call.
    QXSConvListMessage(0x20 | 0x400 | kConvReceive, nullptr, 0, nullptr);
    const std::vector<std::string> expected = {"  <L[1]", "    <L[1]", "      <U1[1] 7>", "    >",
                                               "  >"};
    EXPECT_EQ(capture_.Pane(0), expected);
}

TEST_F(TraceDisplay, HexDumpColumns) {
    const SecsHeader h = Header(1, 0x81, 1, 0x00010005);
    const std::uint8_t body[] = {'A', 'B', '\n'};
    // The head shows the ten header bytes in groups of 4, 4 and 2. Each data line starts with the
    // offset right-aligned in six columns and ends with ':' and the bytes as text, where the
    // newline shows as '.'. The three bytes take 8 columns, and 43 spaces pad them to the 51
    // columns of a full line.
    QXSConvHexMessage(0, &h, body, sizeof body);
    const auto lines = capture_.Pane(0);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "  Head: 00 01 81 01  00 00 00 01   00 05");
    EXPECT_EQ(lines[1], "     0: 41 42 0a" + std::string(43, ' ') + ":AB.");
}

TEST_F(TraceDisplay, HexDumpFullLinesOfSixteenAndTwenty) {
    std::vector<std::uint8_t> body(40);
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>('a' + i % 26);
    struct Case {
        const char* name;
        unsigned trcttype;
        std::size_t lines;
        const char* second;
    };
    const Case cases[] = {
        {"16 per line", 0, 4,
         "    16: 71 72 73 74  75 76 77 78   79 7a 61 62  63 64 65 66:qrstuvwx yzabcdef"},
        {"20 per line", 0x08, 3,
         "    20: 75 76 77 78 79  7a 61 62 63 64   65 66 67 68 69  6a 6b 6c 6d 6e"
         ":uvwxyzabcd efghijklmn"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        capture_.Clear();
        // trcttype of link 1 sets the width: 0 gives 16 bytes per line, and 0x08 gives 20 in
        // groups of five. The flag 0x80 sends the dump to pane 1.
        conv::Engine().link[1]->EditSettings([&](AcbSettings& cfg) { cfg.trcttype = c.trcttype; });
        QXSConvHexMessage(0x80, nullptr, body.data(), static_cast<int>(body.size()));
        const auto lines = capture_.Pane(1);
        // One line comes before the data lines, so 40 bytes give 4 lines at 16 per line and 3 at
        // 20. lines[2] is then the second data line, which starts at offset 16 with 'q', or at
        // offset 20 with 'u'.
        ASSERT_EQ(lines.size(), c.lines);
        EXPECT_EQ(lines[2], c.second);
    }
}

TEST_F(TraceDisplay, RecordWithListAndHexKeepsItsLinesTogether) {
    // Two threads each write 50 records with list and hex on. Each record's six lines must be
    // consecutive in the pane, so records must never interleave.
    QXSConvSetDisplay(kConvListDisplay | kConvHexDisplay);
    auto writer = [](int did) {
        for (int i = 0; i < 50; ++i) {
            QXSConvTraceLine(kConvReceive, did, 0x0101, static_cast<std::uint32_t>(i), nullptr,
                             kNestedBody, sizeof kNestedBody);
        }
    };
    std::thread one(writer, 1);
    std::thread two(writer, 2);
    one.join();
    two.join();
    const auto lines = capture_.Pane(0);
    // Per record: head, 3 listing lines, dump head, 1 dump line.
    ASSERT_EQ(lines.size(), 100u * 6);
    for (std::size_t r = 0; r < 100; ++r) {
        SCOPED_TRACE(r);
        // "DEV:0x000" matches both device 1 and device 2, so this checks record boundaries, not
        // which writer a record came from.
        EXPECT_NE(lines[r * 6].find("DEV:0x000"), std::string::npos);
        EXPECT_EQ(lines[r * 6 + 1], "  L[2]");
        EXPECT_EQ(lines[r * 6 + 4].rfind("  Head:", 0), 0u);
        EXPECT_EQ(lines[r * 6 + 5].rfind("     0:", 0), 0u);
    }
}

// A record takes its place and time when its message passes the link; one
// completed later than the records after it still comes first, and the pane
// shows nothing after an open place until it is complete.
TEST_F(TraceDisplay, RecordsKeepTheirPlacesWhenCompletedOutOfOrder) {
    auto first = std::make_unique<conv::PaneSlot>(0);
    conv::PaneSlot second(0);
    conv::PaneSlot other(1);
    // The stamp is taken before any line is printed, so it can be compared with the record's
    // prefix later.
    const conv::PaneStamp stamp = first->Stamp();
    other.Fill([] { QXSConvPrint(kConvPane1, "other pane"); });
    QXSConvPrint(0, "printed while the first place is open");
    second.Fill([] { QXSConvPrint(0, "second"); });
    EXPECT_TRUE(capture_.Pane(0).empty());   // waits for the first place
    ASSERT_EQ(capture_.Pane(1).size(), 1u);  // the other pane is not held
    first->Fill([&] {
        // The record is given the slot's stamp, so its time prefix is the time the place was
        // taken, not the time it was filled.
        conv::TraceRecord(kConvSend, stamp, 1, 0x0102, 7, nullptr, nullptr, 0);
        QXSConvPrint(0, "in the first record");
    });
    const auto lines = capture_.Pane(0);
    ASSERT_EQ(lines.size(), 4u);
    char time[16];
    std::snprintf(time, sizeof time, "%06d.%03d", stamp.time, stamp.ms);
    EXPECT_EQ(lines[0].substr(2, 10), time) << lines[0];  // stamped when the place was taken
    EXPECT_NE(lines[0].find("SEND"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "in the first record");
    // The second place was taken before that line was printed.
    EXPECT_EQ(lines[2], "second");
    // This line was printed after second was constructed, so it follows "second" even though it
    // was printed before second was filled.
    EXPECT_EQ(lines[3], "printed while the first place is open");

    // A place never filled is released empty when it goes.
    conv::PaneSlot open(0);
    first = std::make_unique<conv::PaneSlot>(0);
    QXSConvPrint(0, "after");
    // Destroying the unfilled slot releases its place without lines, but "after" still waits
    // behind open.
    first.reset();
    EXPECT_EQ(capture_.Pane(0).size(), 4u);
    open.Fill([] {});
    // Filling open with nothing releases "after", which comes last.
    ASSERT_EQ(capture_.Pane(0).size(), 5u);
    EXPECT_EQ(capture_.Pane(0).back(), "after");
}

}  // namespace
}  // namespace qx::test
