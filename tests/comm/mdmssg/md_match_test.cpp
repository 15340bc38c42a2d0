/*
 * Checks how a loaded definition table set picks and names a message body: which definition wins
 * by direction, secsmode, declaration order and item values, and what item names result. Body
 * builds test bodies by appending one item at a time into a fixed buffer. MatchTest writes SML
 * definition text to a file through DefinitionFiles, loads it into set_, and calls set_.Name with
 * direction flags, the stream/function word and the body bytes; the outcome lands in naming_. Name
 * returns the chosen definition's index, plus kMdMatchedWait when that definition is marked W, or
 * an error code such as kNotFound. The last tests reach the same matching through QXSMDMssgFind
 * and through an MdNamingConnection given to QXSMssgGetInit.
 */
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "comm/mdmssg/md_naming_connection.h"
#include "comm/mdmssg/mdmssg.h"
#include "comm/mssg/mssg.h"
#include "md_test_files.h"
#include "util/base/result.h"

namespace qx::test {
namespace {

// Direction values are shifted into their place in the flag word, so they can be passed straight
// as Name's flags or ORed with kMssgOctal at the QXSMssgGetInit call.
constexpr int kSend = kMdDirectionSend << kMdDirectionShift;
constexpr int kReceive = kMdDirectionReceive << kMdDirectionShift;

// Builds small bodies item by item.
class Body {
  public:
    // A list item carries only its element count n, and the following calls append the n elements,
    // so List(2).U4(7).U4(8) is a two-element list.
    Body& List(int n) { return Put(MakeItemType(FormatCode::kList), n, nullptr); }
    Body& U4(std::uint32_t v) { return Put(MakeItemType(FormatCode::kU4), 1, &v); }
    Body& U1s(std::vector<std::uint8_t> v) {
        return Put(MakeItemType(FormatCode::kU1), static_cast<int>(v.size()), v.data());
    }
    // Count 0 lets the text's own length decide, so "ok" becomes a two-byte item.
    Body& Ascii(const char* text) { return Put(MakeItemType(FormatCode::kAscii), 0, text); }
    // Only the first len_ bytes form the body; the rest of the 4096-byte buffer is free space.
    std::span<const std::uint8_t> Bytes() const { return {buf_.data(), len_}; }

  private:
    // Each call starts a fresh put context over the same buffer and sets its length to len_, so
    // the item lands after the earlier ones and QXSMssgPutEnd returns the new total. Failures are
    // recorded with EXPECT_EQ instead of stopping, so the chain still returns the Body.
    Body& Put(std::uint32_t type, int count, const void* values) {
        MssgPutContext ctx;
        EXPECT_EQ(QXSMssgPutInit(&ctx, 0, buf_.data(), static_cast<int>(buf_.size()), nullptr), 0);
        ctx.length = static_cast<std::int32_t>(len_);
        // count is passed as both minimum and maximum, which fixes the element count.
        EXPECT_EQ(PutItem(ctx, 0, buf_.data(), type, count, count, values), 0);
        len_ = static_cast<std::size_t>(QXSMssgPutEnd(&ctx));
        return *this;
    }
    std::vector<std::uint8_t> buf_ = std::vector<std::uint8_t>(4096);
    std::size_t len_ = 0;
};

class MatchTest : public DefinitionFiles {
  protected:
    // secsmode and limits reach the loader through the connection info; a failed load ends the
    // test.
    void LoadSml(const std::string& text, std::uint32_t secsmode = 0, MdLimits limits = {}) {
        MdConnectionInfo conn;
        conn.secsmode = secsmode;
        conn.limits = limits;
        ASSERT_EQ(Load(set_, "defs.sml", text, 0, conn), kOk);
    }
    // sf holds the stream in the high byte and the function in the low byte, e.g. 0x0103 for S1F3.
    int Name(int flags, int sf, const Body& body) {
        return set_.Name(flags, body.Bytes(), sf, naming_);
    }

    MdTableSet set_;
    MssgNaming naming_;
};

TEST_F(MatchTest, DirectionChoosesHostOrEquipmentDefinition) {
    const std::string defs = "S1F1 H W\n\"HostHello\"\nS1F1 E W\n";
    struct Case {
        const char* name;
        std::uint32_t secsmode;
        int direction;
        int index;
    };
    // With secsmode 0 a send takes the H definition (index 0) and a receive the E one (index 1);
    // equipment mode swaps them, and direction 0 takes the first declared.
    const Case cases[] = {
        {"host sends", 0, kSend, 0},
        {"host receives", 0, kReceive, 1},
        {"equipment sends", kMdSecsmodeEquipment, kSend, 1},
        {"equipment receives", kMdSecsmodeEquipment, kReceive, 0},
        {"any direction takes the first", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh set per case, because secsmode is fixed when the file is loaded.
        MdTableSet set;
        MdConnectionInfo conn;
        conn.secsmode = c.secsmode;
        ASSERT_EQ(Load(set, "d.sml", defs, 0, conn), kOk);
        ASSERT_EQ(set.Tables().nmssg, 2);
        MssgNaming naming;
        // Both definitions carry W, so the result is the index plus kMdMatchedWait.
        EXPECT_EQ(set.Name(c.direction, {}, 0x0101, naming), c.index + kMdMatchedWait);
        EXPECT_EQ(naming.message, c.index);
        EXPECT_EQ(naming.name, "S1F1");
    }
}

TEST_F(MatchTest, BothDirectionDefinitionIsTheFallback) {
    LoadSml(
        "S2F13\n<L[0..N]ANYIDS\n<U4[1]ANYID>\n"  // both directions, listed first
        "S2F13 H\n<L[1]\n<U4[1]ECID>\n");
    struct Case {
        const char* name;
        Body body;
        int index;
    };
    // For a host send both definitions apply; the H one at index 1 wins when its fixed one-element
    // list fits, and a two-element body falls back to index 0.
    Case cases[] = {
        {"single-direction definition fits", Body().List(1).U4(7), 1},
        {"only the both-direction definition fits", Body().List(2).U4(7).U4(8), 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Name(kSend, 0x020D, c.body), c.index);
    }
    // The host receives: the H definition does not fit the direction at all.
    EXPECT_EQ(Name(kReceive, 0x020D, Body().List(1).U4(7)), 0);
}

TEST_F(MatchTest, VariableListNamesItsElements) {
    LoadSml("S1F3 W\n<L[0..N]\n<U4[1]SVID>\n");
    const Body body = Body().List(3).U4(1).U4(2).U4(3);
    EXPECT_EQ(Name(kSend, 0x0103, body), kMdMatchedWait);
    // The list itself gets an empty name, and each element of the unnamed variable list is
    // numbered after its definition name.
    EXPECT_EQ(naming_.itemNames, (std::vector<std::string>{"", "SVID:1", "SVID:2", "SVID:3"}));
    // An empty list fits too; a list of the wrong item type does not.
    EXPECT_EQ(Name(kSend, 0x0103, Body().List(0)), kMdMatchedWait);
    // An ASCII element where U4 is defined fails the match, and the failed match leaves itemNames
    // empty.
    EXPECT_EQ(Name(kSend, 0x0103, Body().List(1).Ascii("x")), kNotFound);
    EXPECT_TRUE(naming_.itemNames.empty());
}

TEST_F(MatchTest, NestedVariableListsCountEachCopy) {
    LoadSml(
        "S6F11 W\n<L[2]\n<U4[1]CEID>\n<L[0..N]REPORTS\n<L[2]\n<U4[1]RPTID>\n"
        "<L[0..N]VALUES\n<A[0..N]V>\n");
    // A two-element list with CEID 100 and a REPORTS list of two reports: RPTID 1 with the value
    // "a", then RPTID 2 with the values "b" and "c".
    const Body body = Body()
                          .List(2)
                          .U4(100)
                          .List(2)
                          .List(2)
                          .U4(1)
                          .List(1)
                          .Ascii("a")
                          .List(2)
                          .U4(2)
                          .List(2)
                          .Ascii("b")
                          .Ascii("c");
    EXPECT_EQ(Name(0, 0x060B, body), kMdMatchedWait);
    // Named lists keep their name without a number, each unnamed L[2] report gets an empty name,
    // and V numbering restarts at 1 inside every VALUES copy.
    EXPECT_EQ(naming_.itemNames,
              (std::vector<std::string>{"", "CEID", "REPORTS", "", "RPTID", "VALUES", "V:1", "",
                                        "RPTID", "VALUES", "V:1", "V:2"}));
}

TEST_F(MatchTest, FixedListNeedsItsExactCount) {
    LoadSml("S1F4\n<L[2]\n<U4[1]A>\n<A[0..4]B>\n");
    // Result 0 rather than kMdMatchedWait because this definition has no W.
    EXPECT_EQ(Name(0, 0x0104, Body().List(2).U4(1).Ascii("ok")), 0);
    EXPECT_EQ(naming_.itemNames, (std::vector<std::string>{"", "A", "B"}));
    // A three-element list breaks the fixed L[2], and the eight-character text next exceeds
    // A[0..4].
    EXPECT_EQ(Name(0, 0x0104, Body().List(3).U4(1).Ascii("ok").U4(2)), kNotFound);
    EXPECT_EQ(Name(0, 0x0104, Body().List(2).U4(1).Ascii("too long")), kNotFound);
    EXPECT_EQ(Name(0, 0x0104, Body().List(2).U4(1)), kNotFound);  // body ends early
}

TEST_F(MatchTest, DefinedValuesMustMatch) {
    LoadSml("S5F1\n<U4[1]ALCD 0 1 2 3>\nS5F1\n<U4[1]OTHER>\n");
    struct Case {
        std::uint32_t value;
        const char* name;
    };
    // 4 is not among the listed ALCD values, so the body falls through to the second definition.
    const Case cases[] = {{2, "ALCD"}, {3, "ALCD"}, {4, "OTHER"}, {0, "OTHER"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        ASSERT_GE(Name(0, 0x0501, Body().U4(c.value)), 0);
        EXPECT_EQ(naming_.itemNames.at(0), c.name);
    }
}

TEST_F(MatchTest, EarlierDefinitionWinsAndOtherMessagesStayUnnamed) {
    // Both definitions fit a one-element ASCII list; the one declared first, naming its list A,
    // wins.
    LoadSml("S1F13 W\n\"FIRST\"\n<L[0..N]A\n<A[0..N]X>\nS1F13 W\n<L[0..N]B\n<A[0..N]Y>\n");
    EXPECT_EQ(Name(0, 0x010D, Body().List(1).Ascii("v")), kMdMatchedWait);
    EXPECT_EQ(naming_.itemNames.at(0), "A");
    // No S2F2 definition exists, so naming_ is reset to message -1 and an empty name.
    EXPECT_EQ(Name(0, 0x0202, Body().List(1).Ascii("v")), kNotFound);
    EXPECT_EQ(naming_.message, -1);
    EXPECT_TRUE(naming_.name.empty());
}

TEST_F(MatchTest, WorkAreaLimitsAndBadBodies) {
    MdLimits limits;
    // The work pool is limited to 16, which holds 8 decoded U1 values but not 40; the larger body
    // gives kMdPoolFull.
    limits.pool = 16;
    LoadSml("S1F3\n<U1[0..N]DATA>\n", 0, limits);
    EXPECT_EQ(Name(0, 0x0103, Body().U1s(std::vector<std::uint8_t>(8))), 0);
    EXPECT_EQ(Name(0, 0x0103, Body().U1s(std::vector<std::uint8_t>(40))), kMdPoolFull);
    // A format byte the codec rejects makes naming fail with kInvalid.
    const std::uint8_t illegal[] = {0xFD, 0x00};
    EXPECT_EQ(set_.Name(0, illegal, 0x0103, naming_), kInvalid);
    // Deep nesting is walked but never named; it does not exhaust the stack.
    std::vector<std::uint8_t> deep;
    // 5000 one-element lists nested in one another, closed by an empty ASCII item; the definition
    // below nests equally deep.
    for (int i = 0; i < 5000; ++i) deep.insert(deep.end(), {0x01, 0x01});
    deep.insert(deep.end(), {0x41, 0x00});
    std::string defs = "S1F3\n";
    for (int i = 0; i < 5000; ++i) defs += "<L[1]\n";
    defs += "<A[0]X\n";
    MdTableSet big;
    MdConnectionInfo conn;
    // Item limits are raised to 20000 so the 5000-level definition can load.
    conn.limits.items = 20000;
    conn.limits.message_items = 20000;
    ASSERT_EQ(Load(big, "deep.sml", defs, 0, conn), kOk);
    EXPECT_EQ(big.Name(0, deep, 0x0103, naming_), kNotFound);
}

TEST_F(MatchTest, RandomBodiesNeverBreakTheMatcher) {
    LoadSml(
        "S6F11\n<L[3]\n<U4[1]DATAID>\n<U4[1]CEID 1 2 3>\n<L[0..N]REPORTS\n<L[2]\n<U4[1]RPTID>\n"
        "<L[0..N]VALUES\n<A[0..N]V>\nS6F11\n<L[0..N]ANY\n<B[0..N]X>\n");
    // The fixed seed keeps the 500 rounds repeatable; about a third of the bytes are 0x01, the
    // head of a list with one length byte, so many bodies hold lists.
    std::mt19937 rng(4242);
    for (int round = 0; round < 500; ++round) {
        std::vector<std::uint8_t> body(rng() % 48);
        for (auto& b : body) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? 0x01 : rng());
        const int rc = set_.Name(0, body, 0x060B, naming_);
        if (rc >= 0) {
            // Every item takes at least one body byte, so a successful match cannot name more
            // items than the body has bytes.
            EXPECT_LE(naming_.itemNames.size(), body.size());
        }
    }
}

TEST_F(MatchTest, UnloadedSetAndFind) {
    MdTableSet empty;
    // A set that was never loaded answers kNotOpen.
    EXPECT_EQ(empty.Name(0, {}, 0x0101, naming_), kNotOpen);
    LoadSml("S1F1 W\n\"AreYouThere\"\n");
    char name[8];
    // Stream byte 0x81 still finds S1F1, so its top bit takes no part in the match; the name is
    // written into the 8-byte buffer.
    EXPECT_EQ(QXSMDMssgFind(&set_, 0, 0x8101, nullptr, 0, name, sizeof name), kMdMatchedWait);
    EXPECT_STREQ(name, "S1F1");
    // On a miss the name buffer is set to an empty string.
    EXPECT_EQ(QXSMDMssgFind(&set_, 0, 0x0102, nullptr, 0, name, sizeof name), kNotFound);
    EXPECT_STREQ(name, "");
}

TEST_F(MatchTest, WalkStartedWithNamingThroughTheConnection) {
    LoadSml("S1F3 W\n<L[0..N]\n<U4[1]SVID>\n");
    // The connection gives the get context access to set_, so QXSMssgGetInit names the message as
    // it starts the walk.
    MdNamingConnection conn(&set_);
    const Body body = Body().List(2).U4(5).U4(6);
    SecsHeader head;
    // 0x81 with function 3 is S1F3 with the top stream bit set.
    head.stream = 0x81;
    head.function = 3;
    MssgGetContext ctx;
    char name[32];
    ASSERT_EQ(
        QXSMssgGetInit(&ctx, kMssgOctal | kSend, body.Bytes().data(),
                       static_cast<int>(body.Bytes().size()), &conn, &head, name, sizeof name),
        0);
    EXPECT_STREQ(name, "S1F3");
    // The walk keeps its naming result in ctx.naming, numbered as for Name.
    EXPECT_EQ(ctx.naming.itemNames, (std::vector<std::string>{"", "SVID:1", "SVID:2"}));
    EXPECT_EQ(QXSMssgGetEnd(&ctx), 0);
    // The second table set is asked for with kMssgSecondTables; there is none here.
    ASSERT_EQ(
        QXSMssgGetInit(&ctx, kMssgOctal | kMssgSecondTables, body.Bytes().data(),
                       static_cast<int>(body.Bytes().size()), &conn, &head, name, sizeof name),
        0);
    // With no second table set loaded, the walk still starts but the name comes back empty.
    EXPECT_STREQ(name, "");
    EXPECT_EQ(QXSMssgGetEnd(&ctx), 0);
}

}  // namespace
}  // namespace qx::test
