/*
 * Loads message definition text through the fixture's Load helper and inspects the resulting
 * tables. Messages carry a stream/function code with direction and wait flags. Items are shared
 * and sorted by name, message items point into them, and values sit in a byte pool. The tests
 * cover both the SML-like line form and the CSV form, comments, and file-valued items. They also
 * cover syntax choice by extension and flags, limits that make a load fail and leave the set
 * unloaded, and the dump text. Random damaged input must load without producing a result code
 * outside the known ones.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "comm/mdmssg/mdmssg.h"
#include "md_test_files.h"
#include "util/base/result.h"

namespace qx::test {
namespace {

using LoadTest = DefinitionFiles;

// Searches all items by name, the fixed entries included, and returns nullptr when none matches.
const MdItem* FindItem(const MdTableSet& set, const std::string& name) {
    const MdTables& t = set.Tables();
    for (int i = 0; i < t.nitem; ++i)
        if (NameOf(t.items[static_cast<std::size_t>(i)].name) == name)
            return &t.items[static_cast<std::size_t>(i)];
    return nullptr;
}

// Copies at most four bytes into a zeroed value. A shorter span fills only the leading bytes, and
// an empty span yields 0.
std::uint32_t U32(std::span<const std::uint8_t> v) {
    std::uint32_t x = 0;
    std::memcpy(&x, v.data(), std::min<std::size_t>(4, v.size()));
    return x;
}

TEST_F(LoadTest, MessageLineAloneDefinesBothDirectionsAndWait) {
    MdTableSet set;
    ASSERT_EQ(Load(set, "a.sml", "S1F1 W\n"), kOk);
    const MdTables& t = set.Tables();
    ASSERT_EQ(t.nmssg, 1);
    EXPECT_EQ(NameOf(t.messages[0].name), "S1F1");
    EXPECT_EQ(t.messages[0].sf, 0x0101);
    // A message line with neither direction letter defines both directions, and W adds the wait
    // flag.
    EXPECT_EQ(t.messages[0].flags, kMdHost | kMdEquipment | kMdWait);
    // No item lines follow, so the message has no items.
    EXPECT_EQ(t.messages[0].count, 0);
    EXPECT_EQ(t.nitem, 2);  // the two fixed entries only
}

TEST_F(LoadTest, MessageLineSpellings) {
    struct Case {
        const char* line;
        int messages;
        int sf;
        int flags;
    };
    // sf holds the stream in the high byte and the function in the low one, so S6F11 is 0x060B and
    // S2F41 is 0x0229. Lower case and a space between stream and function are accepted. Stream 0
    // or 200, function 256, a stream alone and a bare word define no message, yet the load still
    // returns kOk.
    const Case cases[] = {
        {"s1f1", 1, 0x0101, kMdHost | kMdEquipment},
        {"S1 F1", 1, 0x0101, kMdHost | kMdEquipment},
        {"S6F11 W E", 1, 0x060B, kMdEquipment | kMdWait},
        {"\"S2F41\" H W", 1, 0x0229, kMdHost | kMdWait},
        {"S200F1", 0, 0, 0},
        {"S1F256", 0, 0, 0},
        {"S0F1", 0, 0, 0},
        {"S1", 0, 0, 0},
        {"Hello", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        MdTableSet set;
        ASSERT_EQ(Load(set, "m.sml", std::string(c.line) + "\n"), kOk);
        ASSERT_EQ(set.Tables().nmssg, c.messages);
        if (c.messages == 0) continue;
        EXPECT_EQ(set.Tables().messages[0].sf, c.sf);
        EXPECT_EQ(set.Tables().messages[0].flags, c.flags);
    }
    MdTableSet set;
    ASSERT_EQ(Load(set, "m.sml", "S1 F1\n"), kOk);
    // The spaced spelling is stored under the normalized name S1F1.
    EXPECT_EQ(NameOf(set.Tables().messages[0].name), "S1F1");
}

TEST_F(LoadTest, ItemLineWithNameAndValue) {
    MdTableSet set;
    // "[1]" sets both min and max to 1, the U4 unit is 4 bytes, and 1001 becomes one four-byte
    // value.
    ASSERT_EQ(Load(set, "a.sml", "S1F3 W\n<U4[1] SVID 1001>\n"), kOk);
    const MdTables& t = set.Tables();
    ASSERT_EQ(t.nmssg, 1);
    ASSERT_EQ(t.messages[0].count, 1);
    const MdMessageItem& mi = t.mitems[static_cast<std::size_t>(t.messages[0].first)];
    const MdItem& item = t.items[static_cast<std::size_t>(mi.item)];
    EXPECT_EQ(NameOf(item.name), "SVID");
    EXPECT_EQ(item.Format(), 054);
    EXPECT_EQ(item.unit, 4);
    EXPECT_EQ(item.min, 1);
    EXPECT_EQ(item.max, 1);
    EXPECT_EQ(mi.count, 1);
    ASSERT_EQ(t.Value(mi, 0).size(), 4u);
    EXPECT_EQ(U32(t.Value(mi, 0)), 1001u);
}

TEST_F(LoadTest, ItemLinesOfEveryShape) {
    MdTableSet set;
    // Seven entries are kept from ten lines. The unbracketed SKIPPED, the reversed range 3..1 and
    // the X4 format are dropped and never become items. Spaces inside the angle brackets are
    // accepted.
    ASSERT_EQ(Load(set, "a.sml",
                   "S6F11 W\n"
                   "<L[3]\n"
                   "  < U4 [1] DATAID>\n"
                   "  <A[0..40]NAME \"hello world\">\n"
                   "  <L[0..N]REPORTS\n"
                   "    <L[2|5]PAIR\n"
                   "      <K8[0..10]KANJI\n"
                   "      <U1[1..N]BYTES \"1,2,3\">\n"
                   "  <U4 SKIPPED 5>\n"
                   "  <U4[3..1]REVERSED>\n"
                   "  <X4[1]UNKNOWN>\n"),
              kOk);
    const MdTables& t = set.Tables();
    ASSERT_EQ(t.messages[0].count, 7);
    const MdMessageItem* mi = &t.mitems[static_cast<std::size_t>(t.messages[0].first)];
    // The unnamed L[3] becomes a fixed-list entry carrying its count, not an item.
    EXPECT_EQ(mi[0].item, kMdFixedList);
    EXPECT_EQ(mi[0].count, 3);
    const MdItem* reports = FindItem(set, "REPORTS");
    ASSERT_NE(reports, nullptr);
    EXPECT_EQ(reports->min, 0);
    // "..N" leaves the maximum open as kMdAnyCount. "[2|5]" gives the same min and max form but
    // also sets the bar-range flag.
    EXPECT_EQ(reports->max, kMdAnyCount);
    const MdItem* pair = FindItem(set, "PAIR");
    ASSERT_NE(pair, nullptr);
    EXPECT_EQ(pair->flags, kMdItemBarRange);
    EXPECT_EQ(pair->min, 2);
    EXPECT_EQ(pair->max, 5);
    const MdItem* kanji = FindItem(set, "KANJI");
    ASSERT_NE(kanji, nullptr);
    EXPECT_EQ(kanji->Format(), 022);
    EXPECT_EQ(kanji->Charset(), 8);
    const MdItem* name = FindItem(set, "NAME");
    ASSERT_NE(name, nullptr);
    const std::span<const std::uint8_t> text = t.Value(mi[2], 0);
    EXPECT_EQ(std::string(text.begin(), text.end()), "hello world");
    // A text value counts its characters as elements, so "hello world" gives 11.
    EXPECT_EQ(mi[2].count, 11);
    // Quoted numbers form one value of three elements.
    EXPECT_EQ(mi[6].count, 3);
    EXPECT_EQ(t.Value(mi[6], 0).size(), 3u);
    EXPECT_EQ(FindItem(set, "SKIPPED"), nullptr);
    EXPECT_EQ(FindItem(set, "REVERSED"), nullptr);
    EXPECT_EQ(FindItem(set, "UNKNOWN"), nullptr);
}

TEST_F(LoadTest, ValuesOfEachFormat) {
    MdTableSet set;
    ASSERT_EQ(Load(set, "v.sml",
                   "S1F1\n"
                   "<I2[1]A -5>\n"
                   "<B[2]B 0x1f,x20>\n"
                   "<T[2]C \"T,F\">\n"
                   "<F4[1]D 1.5>\n"
                   "<U4[3]E 7>\n"
                   "<U8[0..4]F \"1,2\">\n"),
              kOk);
    const MdTables& t = set.Tables();
    const MdMessageItem* mi = &t.mitems[static_cast<std::size_t>(t.messages[0].first)];
    std::int16_t i2 = 0;
    std::memcpy(&i2, t.Value(mi[0], 0).data(), 2);
    EXPECT_EQ(i2, -5);
    // "0x1f,x20" is split into two words, so two values of one element each.
    EXPECT_EQ(t.Value(mi[1], 0)[0], 0x1f);
    EXPECT_EQ(t.Value(mi[1], 1)[0], 0x20);
    // "T,F" is one value of two one-byte elements, 1 then 0.
    ASSERT_EQ(t.Value(mi[2], 0).size(), 2u);
    EXPECT_EQ(t.Value(mi[2], 0)[0], 1);
    EXPECT_EQ(t.Value(mi[2], 0)[1], 0);
    float f = 0;
    std::memcpy(&f, t.Value(mi[3], 0).data(), 4);
    EXPECT_FLOAT_EQ(f, 1.5f);
    // A fixed count pads with zero elements.
    EXPECT_EQ(t.Value(mi[4], 0).size(), 12u);
    EXPECT_EQ(mi[4].count, 3);
    // Under a range, "1,2" keeps just its two elements, each eight bytes, for 16 bytes in all.
    EXPECT_EQ(mi[5].count, 2);
    EXPECT_EQ(t.Value(mi[5], 0).size(), 16u);
}

TEST_F(LoadTest, CommentsOutsideQuotes) {
    MdTableSet set;
    ASSERT_EQ(Load(set, "c.sml",
                   "// header comment\n"
                   "S1F1 W // trailing\n"
                   "/* a block\n"
                   "S9F9\n"
                   "   still comment */ S1F3\n"
                   "<A[0..9]URL \"http://x/*y*/\">\n"),
              kOk);
    const MdTables& t = set.Tables();
    ASSERT_EQ(t.nmssg, 2);
    EXPECT_EQ(NameOf(t.messages[0].name), "S1F1");
    EXPECT_EQ(t.messages[0].flags, kMdHost | kMdEquipment | kMdWait);
    EXPECT_EQ(NameOf(t.messages[1].name), "S1F3");
    const MdMessageItem& mi = t.mitems[static_cast<std::size_t>(t.messages[1].first)];
    const auto v = t.Value(mi, 0);
    EXPECT_EQ(std::string(v.begin(), v.end()), "http://x/*y*/");
}

TEST_F(LoadTest, ItemsAreSharedAndSortedByName) {
    MdTableSet set;
    ASSERT_EQ(Load(set, "s.sml",
                   "S1F3\n<U4[1]ZETA>\n<U4[1]ALPHA>\n"
                   "S1F4\n<U4[1]ZETA>\n<U4[2]ZETA>\n"),
              kOk);
    const MdTables& t = set.Tables();
    // There are five items: the two fixed entries, ALPHA, and ZETA twice, because ZETA[1] and
    // ZETA[2] differ in count. The second ZETA[1] reuses the first.
    ASSERT_EQ(t.nitem, 5);
    EXPECT_EQ(NameOf(t.items[2].name), "ALPHA");
    EXPECT_EQ(NameOf(t.items[3].name), "ZETA");
    EXPECT_EQ(t.items[3].min, 1);
    EXPECT_EQ(t.items[4].min, 2);
    // After sorting, each item's number equals its index.
    for (int i = 0; i < t.nitem; ++i) EXPECT_EQ(t.items[static_cast<std::size_t>(i)].number, i);
    // Message items follow their entries through the sort.
    const MdMessageItem* mi = &t.mitems[0];
    // S1F3 points at ZETA (3) and ALPHA (2). S1F4 points at ZETA[1] again (3) and at ZETA[2] (4).
    EXPECT_EQ(mi[0].item, 3);
    EXPECT_EQ(mi[1].item, 2);
    EXPECT_EQ(mi[2].item, 3);
    EXPECT_EQ(mi[3].item, 4);
}

TEST_F(LoadTest, FileValuesMarkFileItems) {
    MdTableSet set;
    // Both spellings mark a file item. A value written as @filename="..." stores the path as the
    // value, and a name beginning with @ keeps the @ in the stored name.
    ASSERT_EQ(Load(set, "f.sml",
                   "S7F3\n<B[0..N]PPBODY @filename=\"/data/recipe.bin\">\n<A[0..N]@FILEPATH 12>\n"),
              kOk);
    const MdItem* body = FindItem(set, "PPBODY");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->flags & kMdItemFile, kMdItemFile);
    const MdTables& t = set.Tables();
    const auto v = t.Value(t.mitems[0], 0);
    EXPECT_EQ(std::string(v.begin(), v.end()), "/data/recipe.bin");
    const MdItem* path = FindItem(set, "@FILEPATH");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->flags & kMdItemFile, kMdItemFile);
}

// One CSV row: the structure fields padded to 23, then the values.
std::string Row(std::vector<std::string> fields, const std::vector<std::string>& values = {}) {
    // Padding happens only when values are given. For example, Row({"M","H","S1F1","BIG"},
    // {"\"1,2\""}) yields 24 fields: the four given, 19 empty ones up to 23, then the value.
    if (!values.empty()) fields.resize(23);
    fields.insert(fields.end(), values.begin(), values.end());
    std::string row;
    for (std::size_t i = 0; i < fields.size(); ++i) row += (i > 0 ? "," : "") + fields[i];
    return row + "\n";
}

TEST_F(LoadTest, CsvForm) {
    MdTableSet set;
    // This file's mixed-case section markers and the upper-case ones in the next test are both
    // accepted.
    ASSERT_EQ(Load(set, "d.csv",
                   "ItemDefineStart\n"
                   "svid,U4,1\n"
                   "value,i8,0..4\n"
                   "text,a,0..10\n"
                   "bad,X9,1\n"
                   "ItemDefineEnd\n"
                   "MessageDefineStart\n"
                   "AreYouThere,W,S1F1\n" +
                       Row({"Status", "E", "S1F3", "\"L,2\"", "SVID", "value"}, {"\"0,5\"", "1"}) +
                       Row({"", "", "", "text", "nosuch"}, {"Hello"}) +
                       "Broken,H,S1X\n"
                       ",,,SVID\n"
                       "Report,HE,S6F11,\"L,0..9\",RPT,SVID\n"
                       "MessageDefineEnd\n"),
              kOk);
    const MdTables& t = set.Tables();
    ASSERT_EQ(t.nmssg, 3);
    EXPECT_EQ(t.messages[0].flags, kMdHost | kMdWait);  // neither H nor E: H alone
    EXPECT_EQ(NameOf(t.messages[0].name), "AREYOUTHERE");
    const MdMessage& status = t.messages[1];
    EXPECT_EQ(status.flags, kMdEquipment);
    // Five entries: the fixed list of 2, SVID and VALUE from the first row, then TEXT and the
    // undefined nosuch from the continuation row whose first three fields are empty.
    ASSERT_EQ(status.count, 5);
    const MdMessageItem* mi = &t.mitems[static_cast<std::size_t>(status.first)];
    EXPECT_EQ(mi[0].item, kMdFixedList);
    EXPECT_EQ(mi[0].count, 2);
    EXPECT_EQ(NameOf(t.items[static_cast<std::size_t>(mi[1].item)].name), "SVID");
    EXPECT_EQ(NameOf(t.items[static_cast<std::size_t>(mi[2].item)].name), "VALUE");
    // The first named item of a row takes the values after the 23rd field.
    ASSERT_EQ(t.Value(mi[1], 0).size(), 4u);
    // The quoted "0,5" yields a four-byte value reading 0, and "1" a second value reading 1.
    // VALUE, the second named item of the row, gets none.
    EXPECT_EQ(U32(t.Value(mi[1], 0)), 0u);
    EXPECT_EQ(U32(t.Value(mi[1], 1)), 1u);
    EXPECT_EQ(t.Value(mi[2], 0).size(), 0u);
    EXPECT_EQ(NameOf(t.items[static_cast<std::size_t>(mi[3].item)].name), "TEXT");
    const auto hello = t.Value(mi[3], 0);
    EXPECT_EQ(std::string(hello.begin(), hello.end()), "Hello");
    // A name not defined in the item section stays in the message as kMdUnknownItem.
    EXPECT_EQ(mi[4].item, kMdUnknownItem);
    // The row with a bad "S%dF%d" is dropped together with its continuation.
    const MdMessage& report = t.messages[2];
    EXPECT_EQ(report.flags, kMdHost | kMdEquipment);
    // The range list followed by RPT is kept as one item named RPT with max 9, and the message has
    // two entries.
    ASSERT_EQ(report.count, 2);
    const MdItem& rpt =
        t.items[static_cast<std::size_t>(t.mitems[static_cast<std::size_t>(report.first)].item)];
    EXPECT_EQ(NameOf(rpt.name), "RPT");
    EXPECT_EQ(rpt.max, 9);
}

TEST_F(LoadTest, CsvEightByteValuesComeInHalves) {
    MdTableSet set;
    ASSERT_EQ(Load(set, "e.csv",
                   std::string("ITEMDEFINESTART\nBIG,U8,1\nITEMDEFINEEND\nMESSAGEDEFINESTART\n") +
                       Row({"M", "H", "S1F1", "BIG"}, {"\"1,2\""}) + "MESSAGEDEFINEEND\n"),
              kOk);
    const MdTables& t = set.Tables();
    std::uint64_t v = 0;
    ASSERT_EQ(t.Value(t.mitems[0], 0).size(), 8u);
    std::memcpy(&v, t.Value(t.mitems[0], 0).data(), 8);
    // An eight-byte value given as "1,2" takes 1 as the high 32 bits and 2 as the low ones, giving
    // 0x100000002.
    EXPECT_EQ(v, (std::uint64_t{1} << 32) | 2u);
}

TEST_F(LoadTest, SyntaxFollowsExtensionThenFlags) {
    const std::string csv = "MESSAGEDEFINESTART\nM,W,S1F1\nMESSAGEDEFINEEND\n";
    const std::string sml = "S1F1 W\n";
    struct Case {
        const char* file;
        const std::string* text;
        int flags;
    };
    // A CSV extension in any case selects CSV whatever the flags, and .Sml selects SML even with
    // kMdSyntaxCsv. An unrecognized or absent extension follows the flags: kMdSyntaxCsv parses CSV
    // for .txt, while flags 0 and 3 parse the SML text.
    const Case cases[] = {
        {"defs.CSV", &csv, 0},
        {"defs.csv", &csv, 1},
        {"defs.Sml", &sml, kMdSyntaxCsv},
        {"defs.txt", &csv, kMdSyntaxCsv},
        {"defs", &sml, 0},
        {"defs.def", &sml, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        MdTableSet set;
        ASSERT_EQ(Load(set, c.file, *c.text, c.flags), kOk);
        EXPECT_EQ(set.Tables().nmssg, 1);
    }
}

TEST_F(LoadTest, FullTablesFailAndUnload) {
    const std::string text =
        "S1F1\n<U4[1]A 1>\n<U4[1]B 2>\n<U4[1]C 3>\nS1F2\n<L[2]\n<U4[1]A 1>\n<U4[1]A 1>\n";
    struct Case {
        const char* name;
        MdLimits limits;
        int expect;
    };
    // Limits run items, messages, message items, pool bytes. The text needs 5 items (two fixed
    // plus A, B, C), 2 messages, 6 message items (three per message) and 20 pool bytes (five
    // four-byte values). So "fits" sits exactly at every limit, and each other row drops one limit
    // below its need.
    const Case cases[] = {
        {"items", {4, 512, 10240, 65536}, kMdItemFull},
        {"messages", {1024, 1, 10240, 65536}, kMdMessageFull},
        {"message items", {1024, 512, 5, 65536}, kMdMessageItemFull},
        {"pool", {1024, 512, 10240, 15}, kMdPoolFull},
        {"fits", {5, 2, 6, 20}, kOk},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MdTableSet set;
        MdConnectionInfo conn;
        conn.limits = c.limits;
        EXPECT_EQ(Load(set, "full.sml", text, 0, conn), c.expect);
        // A failed load leaves the set unloaded with empty tables, not a partial result.
        EXPECT_EQ(set.IsLoaded(), c.expect == kOk);
        if (c.expect != kOk) {
            EXPECT_EQ(set.Tables().nitem, 0);
        }
    }
}

TEST_F(LoadTest, MissingFileAndDefaultName) {
    MdTableSet set;
    // A missing file gives kNotFound and leaves nothing loaded.
    EXPECT_EQ(set.Load(0, {}, dir_ + "/none.sml"), kNotFound);
    EXPECT_FALSE(set.IsLoaded());
    MdConnectionInfo conn;
    conn.mdmssg = Write("default.sml", "S1F1\n");
    // With a null name the load uses conn.mdmssg and records it as the file name. A null set is
    // rejected with kInvalid.
    EXPECT_EQ(QXSMDMssgLoad(&set, 0, &conn, nullptr), kOk);
    EXPECT_EQ(set.FileName(), conn.mdmssg);
    EXPECT_EQ(QXSMDMssgUnload(&set), kOk);
    EXPECT_FALSE(set.IsLoaded());
    EXPECT_EQ(QXSMDMssgLoad(nullptr, 0, &conn, nullptr), kInvalid);
}

TEST_F(LoadTest, DumpLayout) {
    MdTableSet set;
    MdConnectionInfo conn;
    conn.limits = {16, 8, 32, 64};
    // The small limits show up in the dump. It reports 4 items (two fixed, LIST and SVID) out of
    // 16, 2 message items out of 32, and 4 pool bytes for the one U4 value out of 64.
    ASSERT_EQ(Load(set, "d.sml", "S1F3 W\n<L[0|N]LIST\n<U4[1]SVID 5>\n", 0, conn), kOk);
    const std::string dump = set.Dump(0);
    // rfind from position 0 succeeds only when the dump starts with this text.
    EXPECT_EQ(dump.rfind("\n[TABLE SIZE]\n#of item         :       4 ..      16,      16\n", 0),
              0u);
    EXPECT_NE(dump.find("#of messgae      :       1\n"), std::string::npos);
    EXPECT_NE(dump.find("#of message item :       2 ..      32,      32\n"), std::string::npos);
    EXPECT_NE(dump.find("#of pool bytes   :       4 ..      64,      64\n"), std::string::npos);
    EXPECT_NE(dump.find("\n[ITEM]\n"), std::string::npos);
    EXPECT_NE(dump.find("   2:LIST                           form: 0.000   sz:0  nop:    0|  0\n"),
              std::string::npos);
    EXPECT_NE(dump.find("   3:SVID                           form: 0.054   sz:4  nop:    1.. 1\n"),
              std::string::npos);
    EXPECT_NE(dump.find("\n[MSSG(1)]\n   0:S1F3               ( mno) e dp sf  :0x0103  at:0x0b"
                        "   noi:     2 ino:   0\n"),
              std::string::npos);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(QXSMDMssgDump(&set, 0, out), kOk);
    // The FILE form writes the same text, since its length equals the string's size.
    EXPECT_EQ(std::ftell(out), static_cast<long>(dump.size()));
    std::fclose(out);
}

// Definition files come from outside: damaged ones load what they can and never
// read past a buffer.
TEST_F(LoadTest, RandomFilesNeverBreakTheLoader) {
    // The fixed seed makes every run build the same 60 texts.
    std::mt19937 rng(12345);
    const std::string pieces[] = {"S1F1",
                                  " W",
                                  "<L[",
                                  "<U4[",
                                  "]",
                                  "..",
                                  "|",
                                  "N",
                                  "\"",
                                  "\\",
                                  "/*",
                                  "*/",
                                  "//",
                                  ",",
                                  "\n",
                                  "<A[0..3]X ",
                                  "@FILENAME=",
                                  "ITEMDEFINESTART\n",
                                  "MESSAGEDEFINESTART\n",
                                  "L,",
                                  "9999999999"};
    for (int round = 0; round < 60; ++round) {
        std::string text;
        for (int i = 0; i < 200; ++i) {
            // About one piece in four is a random byte and the rest are syntax fragments, so
            // inputs stay close to valid and reach deep into the parser.
            if (rng() % 4 == 0)
                text.push_back(static_cast<char>(rng() % 256));
            else
                text += pieces[rng() % std::size(pieces)];
        }
        text += std::string(3000, 'x');  // an over-long line
        for (const char* name : {"r.sml", "r.csv"}) {
            MdTableSet set;
            const int rc = Load(set, name, text);
            // Any full-table code from kMdPoolFull up to kMdItemFull is accepted, and any other
            // failure code fails the test.
            EXPECT_TRUE(rc == kOk || (rc <= kMdItemFull && rc >= kMdPoolFull)) << rc;
        }
    }
}

}  // namespace
}  // namespace qx::test
