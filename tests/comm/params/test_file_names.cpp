/*
 * Tests the path and file-name helpers: joining a directory and a name, queue and trace file
 * names, the paths taken from a loaded block, finding a device id in the device list, and stepping
 * a transaction id through its range. Most are table-driven, with SCOPED_TRACE naming the failing
 * case.
 */
#include <string>

#include "comm/block/modes.h"
#include "params_fixture.h"

namespace qx {
namespace {

TEST(JoinPathTest, JoinsAndNormalises) {
    struct Case {
        const char* dir;
        const char* name;
        const char* want;
    };
    // A name that starts with a drive letter, '/' or '\\' replaces the directory, "." and ".."
    // parts are folded away, and an empty side yields the other side; the return value is the
    // length of the result.
    const Case cases[] = {
        {"C:/app", "log", "C:/app/log"},
        {"C:/app", "D:/trc", "D:/trc"},
        {"/app", "/trc", "/trc"},
        {"/app", "\\trc", "\\trc"},
        {"/app/", "log", "/app/log"},
        {"/app/sub", "../log/./x", "/app/log/x"},
        {"", "log", "log"},
        {"/app", "", "/app"},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.dir) + " + " + c.name);
        char out[64];
        EXPECT_EQ(QXSLibJoinPath(out, sizeof out, c.dir, c.name),
                  static_cast<int>(std::string(c.want).size()));
        EXPECT_STREQ(out, c.want);
    }
    char small[8];
    // "/a/b/c/name" needs 12 bytes with its NUL, more than the 8 given, and the output is left as
    // an empty string.
    EXPECT_EQ(QXSLibJoinPath(small, sizeof small, "/a/b/c", "name"), kTooLarge);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(QXSLibJoinPath(nullptr, 8, "/a", "b"), kInvalid);
}

TEST(FileNameTest, QueueAndTraceNames) {
    char out[64];
    // The expected 14 is the length of "/q/qh0001r.qxq". In these cases a second argument of 0
    // gives 'h' and 1 gives 'e', the device is written as four lowercase hex digits, and the kind
    // letter comes just before the extension.
    EXPECT_EQ(QXSLibQueueFileName('r', 0, 1, "/q", out, sizeof out), 14);
    EXPECT_STREQ(out, "/q/qh0001r.qxq");
    EXPECT_GT(QXSLibQueueFileName('c', 1, 0x1A2B, "", out, sizeof out), 0);
    EXPECT_STREQ(out, "qe1a2bc.qxq");
    EXPECT_GT(QXSLibTraceFileName('u', 0, 1, "/t", out, sizeof out), 0);
    EXPECT_STREQ(out, "/t/th0001u.trc");
    EXPECT_GT(QXSLibTraceFileName('e', 1, 0x7F, "/t", out, sizeof out), 0);
    EXPECT_STREQ(out, "/t/te007fe.trc");
    EXPECT_EQ(QXSLibTraceFileName('t', 0, 1, "/a/long/dir", out, 10), kTooLarge);
    EXPECT_EQ(QXSLibTraceFileName(0, 0, 1, "/t", out, sizeof out), kInvalid);
}

// With SECSMODE=0x11 the names use 'e' and the first DEVID entry 0x21, and the relative QUEDIR is
// resolved under the INI directory; with the default SECSMODE of 0x1 the second load gets 'h'.
TEST_F(ParamsTest, FilePathsOfALoadedBlock) {
    Load("[QXS]\nSECSMODE=0x11\nDEVID=0x21,3\nQUEDIR=q\nTRCDIR=/trc\n");
    EXPECT_EQ(QueueFilePath(*a_, 's'), (dir_ / "q" / "qe0021s.qxq").string());
    EXPECT_EQ(TraceFilePath(*a_, 'p'), "/trc/te0021p.trc");
    // Any device id accepted and no list: the device part is 0000.
    Load("[QXS]\nDEVMODE=0x1\nTRCDIR=/trc\n");
    EXPECT_EQ(TraceFilePath(*a_, 't'), "/trc/th0000t.trc");
}

// The list is {9, entry}, so a match returns index 1. SECS-I masks the top bit of the id, HSMS
// compares all 16 bits, and HSMS with kSecs1DeviceIds masks it too, except that 0xFFFF is compared
// whole and does not match 0x7FFF.
TEST(DeviceIndexTest, ComparesFifteenBitsWhereIdsCarryTheRBit) {
    struct Case {
        const char* name;
        std::uint32_t secsmode;
        int list_entry;
        int id;
        int want;
    };
    const Case cases[] = {
        {"SECS-I, R-bit ignored", 0, 1, 0x8001, 1},
        {"SECS-I, plain id", 0, 1, 1, 1},
        {"HSMS, full 16 bits", secsmode::kHsms, 1, 0x8001, kUnknownDevice},
        {"HSMS, session id", secsmode::kHsms, 0x8001, 0x8001, 1},
        {"HSMS with SECS-I ids", secsmode::kHsms | secsmode::kSecs1DeviceIds, 1, 0x8001, 1},
        {"HSMS with SECS-I ids, 0xFFFF kept", secsmode::kHsms | secsmode::kSecs1DeviceIds, 0x7FFF,
         0xFFFF, kUnknownDevice},
        {"not in the list", 0, 1, 5, kUnknownDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        acb a{};
        a.EditSettings([&](AcbSettings& cfg) { cfg.secsmode = c.secsmode; });
        a.devid = {9, c.list_entry};
        a.ndev = 2;
        EXPECT_EQ(QXSLibDeviceIndex(&a, c.id), c.want);
    }
    EXPECT_EQ(QXSLibDeviceIndex(nullptr, 1), kInvalid);
}

// The next id is last + 1 while that stays in [min, max], otherwise min: 0xFFFF wraps to 1, 12
// wraps to 10, and 0 or 3 below the range start at min.
TEST(NextXidTest, WrapsWithinTheRange) {
    struct Case {
        int min;
        int max;
        int last;
        int want;
    };
    const Case cases[] = {
        {1, 0xFFFF, 0, 1},      {1, 0xFFFF, 5, 6},       {1, 0xFFFF, 0xFFFE, 0xFFFF},
        {1, 0xFFFF, 0xFFFF, 1}, {1, 0xFFFF, 0x10000, 1}, {10, 12, 3, 10},
        {10, 12, 11, 12},       {10, 12, 12, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last);
        acb a{};
        a.EditSettings([&](AcbSettings& cfg) {
            cfg.xidmin = c.min;
            cfg.xidmax = c.max;
        });
        EXPECT_EQ(QXSLibNextXid(&a, c.last), c.want);
    }
}

}  // namespace
}  // namespace qx
