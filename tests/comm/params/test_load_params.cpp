/*
 * Tests how QXSLibLoadParams and QXSLibReloadParams fill an acb from an INI file. Each test writes
 * test.ini through the fixture, loads one section and checks the block's own fields or the
 * snapshot returned by Settings(). The cases cover defaults, section order, the DEVID list, number
 * parsing, key case, path resolution, quoted text, the xdev floor, missing files, which keys and
 * bits a reload may change, the rejection of overlong text, and the trace removal date.
 */
#include <cstring>
#include <string>
#include <vector>

#include "comm/block/modes.h"
#include "params_fixture.h"

namespace qx {
namespace {

// Only PORT is given, so every other value is a default; devid, devst and devss are sized to xdev
// (16) even though no device id is listed.
TEST_F(ParamsTest, OwnSectionWithPortOnlyGivesDefaults) {
    Load("[QXS]\nPORT=5000\n");
    EXPECT_EQ(a_->port, 5000);
    EXPECT_EQ(a_->Settings()->secsmode, 0x1u);  // HSMS-SS, host, passive
    EXPECT_EQ(a_->Settings()->devmode, 0x1800u);
    EXPECT_EQ(a_->xdev, 16);
    EXPECT_EQ(a_->xmsgsize, 65536);
    EXPECT_EQ(a_->Settings()->srcid1, 0x7FFF);
    EXPECT_EQ(a_->Settings()->xidmin, 1);
    EXPECT_EQ(a_->Settings()->xidmax, 0xFFFF);
    EXPECT_EQ(a_->Settings()->inter0, 300);
    EXPECT_EQ(a_->Settings()->t1, 100);
    EXPECT_EQ(a_->Settings()->t3, 45);
    EXPECT_EQ(a_->Settings()->t6, 5);
    EXPECT_EQ(a_->quemode, 0xB0u);
    EXPECT_EQ(a_->Settings()->trctattr, 0x810Fu);
    EXPECT_EQ(a_->Settings()->trcuattr, 0x812Fu);
    EXPECT_EQ(a_->Settings()->trctsize, 5000000);
    EXPECT_EQ(a_->Settings()->mdmxmitem, 10240);
    EXPECT_EQ(a_->ndev, 0);
    EXPECT_EQ(a_->devid.size(), 16u);
    EXPECT_EQ(a_->devst.size(), 16u);
    EXPECT_EQ(a_->devss.size(), 16u);
    // The block keeps the section, the INI name and its directory, and the defaults for the path
    // keys below resolve against that directory.
    EXPECT_STREQ(a_->xsect, "QXS");
    EXPECT_STREQ(a_->xini, ini_.c_str());
    EXPECT_EQ(std::string(a_->xdir), dir_.string());
    // Path keys without a value are the INI directory.
    EXPECT_EQ(std::string(a_->quedir), dir_.string());
    EXPECT_EQ(std::string(a_->trcdir), dir_.string());
    EXPECT_EQ(std::string(a_->Settings()->mdmssg), dir_.string());
}

// DEFAULT, SECSCOMMON and the requested section are read in that order and later values win, while
// [HSMS] is skipped: T3 exists only in DEFAULT (10), T4 is last set in SECSCOMMON (21), and T5 and
// PORT come from SECS.
TEST_F(ParamsTest, LaterSectionsWinAndOtherSectionsAreIgnored) {
    Load(
        "[DEFAULT]\nT3=10\nT4=11\nT5=12\n"
        "[SECSCOMMON]\nT4=21\nT5=22\n"
        "[HSMS]\nT5=99\nPORT=1\n"
        "[SECS]\nT5=32\nPORT=2\n",
        "SECS");
    EXPECT_EQ(a_->Settings()->t3, 10);
    EXPECT_EQ(a_->Settings()->t4, 21);
    EXPECT_EQ(a_->Settings()->t5, 32);
    EXPECT_EQ(a_->port, 2);
}

TEST_F(ParamsTest, DevidListsMergeAcrossSections) {
    // Lists are merged rather than replaced: DEFAULT gives 1, QXS adds 2, and its repeated 1 is
    // skipped, giving {1, 2}.
    Load("[DEFAULT]\nDEVID=1\n[QXS]\nDEVID=2,1\n");
    EXPECT_EQ(Devids(), (std::vector<int>{1, 2}));
}

TEST_F(ParamsTest, DevidListIsCutAtXdev) {
    struct Case {
        const char* name;
        const char* devid_line;
        std::vector<int> want;
    };
    // With XDEV=2 the list is cut to two entries. Inside quotes both blanks and commas separate
    // items, while an unquoted value ends at its first blank, so "5, 6, 7" gives only 5.
    // Duplicates are dropped before the cut, so "5 5 6 7" keeps 5 and 6, and items are read as
    // hex.
    const Case cases[] = {
        {"quoted with blanks", "DEVID=\"5, 6, 7\"", {5, 6}},
        {"unquoted with blanks", "DEVID=5, 6, 7", {5}},
        {"unquoted commas only", "DEVID=5,6,7", {5, 6}},
        {"duplicates skipped before the cut", "DEVID=\"5 5 6 7\"", {5, 6}},
        {"hex items", "DEVID=\"0x10,1f\"", {0x10, 0x1F}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Load(std::string("[QXS]\nXDEV=2\n") + c.devid_line + "\n");
        EXPECT_EQ(Devids(), c.want);
        EXPECT_EQ(a_->devid.size(), 2u);
    }
}

TEST_F(ParamsTest, NumbersFollowTheNumberRule) {
    // The expected values trace the rule: "65535" is decimal, while "7fff", "12AB", "0x2D" (45)
    // and "x1f" (31) are hex. "-5" stays negative, and "zz" yields 0.
    Load(
        "[QXS]\nSRCID1=7fff\nXIDMAX=65535\nT3=0x2D\nT4=x1f\nT5=12AB\nPORT=zz\nT6=-5\n"
        "SECSMODE=0x80008041\n");
    EXPECT_EQ(a_->Settings()->srcid1, 0x7FFF);
    EXPECT_EQ(a_->Settings()->xidmax, 65535);
    EXPECT_EQ(a_->Settings()->t3, 45);
    EXPECT_EQ(a_->Settings()->t4, 31);
    EXPECT_EQ(a_->Settings()->t5, 0x12AB);
    EXPECT_EQ(a_->port, 0);  // not a number
    EXPECT_EQ(a_->Settings()->t6, -5);
    EXPECT_EQ(a_->Settings()->secsmode, 0x80008041u);
}

TEST_F(ParamsTest, KeysAreCaseInsensitive) {
    // The section name and keys match without regard to case, and the blank in "Trc Dir" still
    // matches TRCDIR.
    Load("[qxs]\ntrctlevel=3\nTrc Dir=log\n");
    EXPECT_EQ(a_->Settings()->trctlevel, 3);
    EXPECT_EQ(std::string(a_->trcdir), (dir_ / "log").string());
}

TEST_F(ParamsTest, PathKeysResolveAgainstTheIniDirectory) {
    // A relative TRCDIR goes under the INI directory and an absolute QUEDIR is kept, while the
    // backslash form "..\\defs\\m.sml" resolves to defs/m.sml in the INI's parent directory.
    Load("[QXS]\nTRCDIR=log\nQUEDIR=/abs/que\nMDMSSG=..\\\\defs\\\\m.sml\n");
    EXPECT_EQ(std::string(a_->trcdir), (dir_ / "log").string());
    EXPECT_STREQ(a_->quedir, "/abs/que");
    EXPECT_EQ(std::string(a_->Settings()->mdmssg),
              (dir_.parent_path() / "defs" / "m.sml").string());
}

TEST_F(ParamsTest, QuotedTextKeepsItsBlanks) {
    Load("[QXS]\nSDEVICE=\"/dev/tty S0\"\n");
    EXPECT_STREQ(a_->sdevice, "/dev/tty S0");
}

TEST_F(ParamsTest, XdevBelowOneBecomesOne) {
    // -3 is raised to 1, so only the first DEVID entry, 4, is kept.
    Load("[QXS]\nXDEV=-3\nDEVID=4,5\n");
    EXPECT_EQ(a_->xdev, 1);
    EXPECT_EQ(Devids(), (std::vector<int>{4}));
}

TEST_F(ParamsTest, MissingFileAndDefaultNames) {
    const std::string missing = (dir_ / "none.ini").string();
    EXPECT_EQ(QXSLibLoadParams(a_.get(), missing.c_str(), "S"), kNotFound);
    // An empty file name falls back to qxs.ini and a null section to QXS, and both are recorded
    // even though the load fails.
    EXPECT_EQ(QXSLibLoadParams(a_.get(), "", nullptr), kNotFound);  // no qxs.ini here
    EXPECT_STREQ(a_->xini, "qxs.ini");
    EXPECT_STREQ(a_->xsect, "QXS");
    EXPECT_EQ(QXSLibLoadParams(nullptr, ini_.c_str(), "S"), kInvalid);
}

TEST_F(ParamsTest, ReloadTakesOnlyChangeableKeysAndBits) {
    // Reload reads the recorded file and section again. In SECSMODE, 0x8000 is kept from the first
    // load while 0x40 is ignored and 0x100 and 0x10000000 are taken, so 0x8001 becomes 0x10008101.
    // In DEVMODE, 0x1800 plus the new 0x0100 and 0x0001 gives 0x1901, with 0x0008 ignored. PORT
    // and XDEV keep their first values.
    Load("[QXS]\nSECSMODE=0x8001\nDEVMODE=0x1800\nPORT=5000\nT3=45\nTRCTHOST=a\n");
    Write(
        "[QXS]\nSECSMODE=0x10000141\nDEVMODE=0x1909\nPORT=6000\nT3=20\nTRCTHOST=b\n"
        "XDEV=1\nMDMSSG=defs.sml\n");
    // Settings() hands out a snapshot, and a reload installs a new one rather than changing this
    // one in place.
    const auto before = a_->Settings();
    ASSERT_EQ(QXSLibReloadParams(a_.get()), 0);
    // A set taken before the reload stays as it was.
    EXPECT_EQ(before->t3, 45);
    EXPECT_STREQ(before->trcthost, "a");
    // 0x40 (active) and 0x8000 (multi-session) are fixed at open; 0x100 and
    // 0x10000000 are taken.
    EXPECT_EQ(a_->Settings()->secsmode, 0x10008101u);
    // 0x0100 is taken; 0x0008 is outside the reload bits, 0x0001 inside.
    EXPECT_EQ(a_->Settings()->devmode, 0x1901u);
    EXPECT_EQ(a_->port, 5000);
    EXPECT_EQ(a_->xdev, 16);
    EXPECT_EQ(a_->Settings()->t3, 20);
    EXPECT_STREQ(a_->Settings()->trcthost, "b");
    EXPECT_EQ(std::string(a_->Settings()->mdmssg), (dir_ / "defs.sml").string());

    // With the file gone the reload returns kNotFound and the current settings stay as they are.
    std::filesystem::remove(ini_);
    EXPECT_EQ(QXSLibReloadParams(a_.get()), kNotFound);
    EXPECT_EQ(a_->Settings()->t3, 20);
}

// A text longer than its field fails the load instead of being cut: a cut
// host or path would name something else.
TEST_F(ParamsTest, OverlongTextsFailInsteadOfBeingCut) {
    // Host-like fields hold at most 63 characters and paths at most 259: "/" plus 258 'p' fits,
    // one more does not, and a 250-character relative QUEDIR fails once the INI directory is put
    // in front of it.
    const std::string name63(63, 'h');
    const std::string abs259 = "/" + std::string(258, 'p');
    struct Case {
        const char* what;
        std::string text;
        const char* section;
        int want;
    };
    const Case cases[] = {
        {"HOST of 63", "[QXS]\nHOST=" + name63 + "\n", "QXS", kOk},
        {"HOST of 64", "[QXS]\nHOST=" + name63 + "x\n", "QXS", kTooLarge},
        {"SDEVICE of 64", "[QXS]\nSDEVICE=" + name63 + "x\n", "QXS", kTooLarge},
        {"TRCTHOST of 64", "[QXS]\nTRCTHOST=" + name63 + "x\n", "QXS", kTooLarge},
        {"absolute MDMSSG of 259", "[QXS]\nMDMSSG=" + abs259 + "\n", "QXS", kOk},
        {"absolute TRCDIR of 260", "[QXS]\nTRCDIR=" + abs259 + "x\n", "QXS", kTooLarge},
        {"relative QUEDIR too long once resolved", "[QXS]\nQUEDIR=" + std::string(250, 'q') + "\n",
         "QXS", kTooLarge},
        {"section name of 64", "[" + name63 + "x]\nPORT=1\n", nullptr, kTooLarge},
    };
    const std::string section64 = name63 + "x";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Write(c.text);
        // The last case has no section of its own and loads the 64-character name, which is
        // rejected as kTooLarge.
        const char* section = c.section != nullptr ? c.section : section64.c_str();
        EXPECT_EQ(QXSLibLoadParams(a_.get(), ini_.c_str(), section), c.want);
    }
}

TEST_F(ParamsTest, ReloadWithOverlongTextKeepsTheCurrentSet) {
    Load("[QXS]\nT3=45\nTRCTHOST=a\n");
    // Only TRCTHOST is too long, yet T3 also keeps 45, so a failing reload changes nothing.
    Write("[QXS]\nT3=20\nTRCTHOST=" + std::string(64, 'b') + "\n");
    EXPECT_EQ(QXSLibReloadParams(a_.get()), kTooLarge);
    EXPECT_EQ(a_->Settings()->t3, 45);
    EXPECT_STREQ(a_->Settings()->trcthost, "a");
}

TEST_F(ParamsTest, RemovalLimitReadsTrcdeldayAsDateOffset) {
    struct Case {
        int trcdelday;
        int today;
        int want;
    };
    // The value is read as years, months and days in decimal digit pairs, not as a count of days:
    // 120 is one month and twenty days, so 20240315 goes to 20240215 and then 20240126. 10000 is
    // one year, and the nonexistent 20230229 rolls over to 20230301.
    const Case cases[] = {
        {120, 20240315, 20240126},   // one month and twenty days, not 120 days
        {-120, 20240315, 20240126},  // sign ignored
        {7, 20240301, 20240223},
        {10000, 20240229, 20230301},  // one year back from a leap day rolls over
        {0, 20240315, 0},             // keep everything
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trcdelday);
        AcbSettings p;
        p.trcdelday = c.trcdelday;
        EXPECT_EQ(TraceRemovalLimitDate(p, c.today), c.want);
    }
}

}  // namespace
}  // namespace qx
