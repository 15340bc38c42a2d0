/*
 * Tests the parameter dump of a loaded acb. ParamDumpLines gives a title, one line per parameter
 * and a rule; QXSLibDumpParams writes those lines to the communication trace and into the
 * header-line list thdr from position 1. The tests also cover a closed trace, a null block and the
 * cutting of long lines.
 */
#include <fstream>
#include <string>
#include <vector>

#include "params_fixture.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

// Lines come without their newline; a file that cannot be opened gives an empty list.
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The dump of a file that sets PORT, HOST, DEVID and TRCDIR and leaves the
// rest at the defaults.
std::vector<std::string> ExpectedDump(const std::string& ini, const std::string& dir) {
    // The title is the INI path and the section in brackets. Each parameter is padded to a
    // 12-column name, numbers are right-aligned in 7 columns, and text is quoted. DEVID=1,abc
    // shows as "0x0001,0x0abc", TRCDIR=log is resolved to the INI directory plus "/log", and the
    // unset QUEDIR and MDMSSG show the INI directory itself.
    return {
        ini + " [QXS]",
        "SECSMODE    =  0x00000001",
        "DEVMODE     =  0x00001800",
        "XDEV        =      16",
        "DEVID       = \"0x0001,0x0abc\"",
        "XMSGSIZE    =   65536",
        "XTRANX      =    1024",
        "SRCID0      =  0x0000",
        "SRCID1      =  0x7fff",
        "XIDMIN      =  0x0001",
        "XIDMAX      =  0xffff",
        "INTER0      =     300",
        "INTER1      =    1000",
        "INTER2      =     100",
        "INTER3      =      60",
        "SDEVICE     = \"\"",
        "SSPEED      =    9600",
        "SCSIZE      =       8",
        "SPARITY     =       0",
        "SSTOP       =       1",
        "HOST        = \"equip 1\"",
        "PORT        =    5000",
        "LINKINT     =       0",
        "XRETRY      =       3",
        "T1          =     100",
        "T2          =      10",
        "T3          =      45",
        "T4          =      45",
        "T5          =      10",
        "T6          =       5",
        "T7          =      10",
        "T8          =      10",
        "TORECV      =       0",
        "QUEDIR      = \"" + dir + "\"",
        "QUESIZE     =    1024",
        "QUEREC      =    1024",
        "QUEMODE     =  0x00b0",
        "THSTACKUSR  =       0",
        "THSTACKSYS  =       0",
        "STATISINFO  =       0",
        "TRCTHOST    = \"\"",
        "TRCTPORT    =       0",
        "TRCDIR      = \"" + dir + "/log\"",
        "TRCTTYPE    =  0x0001",
        "TRCTOUT     =  0x0002",
        "TRCTLEVEL   =       5",
        "TRCTATTR    =  0x810f",
        "TRCTSIZE    = 5000000",
        "TRCTXDUMP   =       0",
        "TRCPOUT     =  0x0000",
        "TRCPLEVEL   =       5",
        "TRCPATTR    =  0x812f",
        "TRCPSIZE    = 5000000",
        "TRCPPRINT   =       0",
        "TRCUOUT     =  0x0000",
        "TRCULEVEL   =       5",
        "TRCUATTR    =  0x812f",
        "TRCUSIZE    = 5000000",
        "TRCUPRINT   =       0",
        "TRCDELTIME  =       0",
        "TRCDELDAY   =       0",
        "MDMSSG      = \"" + dir + "\"",
        "MDMXITEM    =    1024",
        "MDMXMSSG    =     512",
        "MDMXMITEM   =   10240",
        "MDMXPOOL    =   65536",
        std::string(100, '-'),
    };
}

TEST_F(ParamsTest, DumpWritesEveryParameterInItsForm) {
    Load("[QXS]\nPORT=5000\nHOST=\"equip 1\"\nDEVID=1,abc\nTRCDIR=log\n");
    const std::vector<std::string> want = ExpectedDump(ini_, dir_.string());
    ASSERT_EQ(want.size(), 67u);  // title, 65 parameters, rule
    EXPECT_EQ(ParamDumpLines(*a_), want);

    // Written to the communication trace as bare records (ATTR 0: ":" + text).
    const std::string trace = (dir_ / "comm.trc").string();
    // The trace is opened without a header, so the file holds exactly the dump records and the
    // line-by-line compare below can check it.
    ASSERT_EQ(QXWTraceSetDefaults(dir_.c_str(), kTraceOutFile, 0, 5, 0), 0);
    ASSERT_EQ(
        QXWTraceOpen(&a_->trct, kTraceModeNoHeader | kTraceModeLocalLock, trace.c_str(), "t", 0),
        0);
    // A first entry is placed in thdr so the test can see that the dump starts at position 1 and
    // leaves position 0 alone.
    a_->thdr = {"banner"};
    ASSERT_EQ(QXSLibDumpParams(a_.get(), kQxsDumpToCommTrace), 0);
    std::vector<std::string> written = ReadLines(trace);
    ASSERT_EQ(written.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(written[i], ":" + want[i]);

    // The header-line list keeps the banner and holds the dump from position 1.
    ASSERT_EQ(a_->thdr.size(), 68u);
    EXPECT_EQ(a_->thdr[0], "banner");
    EXPECT_EQ(a_->thdr[1], want[0]);
    EXPECT_EQ(a_->thdr[67], want[66]);
}

TEST_F(ParamsTest, DumpToAClosedTrace) {
    Load("[QXS]\nPORT=5000\n");
    // Bit 31 skips a closed trace entirely; without it the records are simply lost.
    EXPECT_EQ(QXSLibDumpParams(a_.get(), kQxsDumpToCommTrace | kQxsDumpOnlyIfOpen), 0);
    EXPECT_TRUE(a_->thdr.empty());
    // thdr was empty before this call and still ends with 68 entries, so position 0 is there even
    // when nothing was in it.
    EXPECT_EQ(QXSLibDumpParams(a_.get(), 0), 0);
    EXPECT_EQ(a_->thdr.size(), 68u);
    // A null block is rejected with kInvalid.
    EXPECT_EQ(QXSLibDumpParams(nullptr, 0), kInvalid);
}

TEST_F(ParamsTest, LongHeaderLinesAreCut) {
    std::string ids;
    // With 60 ids the DEVID line needs about 420 characters ("0x0001," is 7 each), far over the
    // 255 it is cut to.
    for (int i = 1; i <= 60; ++i) ids += (i > 1 ? "," : "") + std::to_string(i);
    Load("[QXS]\nXDEV=60\nDEVID=" + ids + "\n");
    ASSERT_EQ(QXSLibDumpParams(a_.get(), 0), 0);
    // Index 5 is the DEVID line: position 0, then the title, SECSMODE, DEVMODE and XDEV.
    EXPECT_EQ(a_->thdr[5].size(), 255u);  // the DEVID line
    EXPECT_EQ(a_->thdr[5].rfind("DEVID       = \"0x0001,0x0002,", 0), 0u);
}

}  // namespace
}  // namespace qx
