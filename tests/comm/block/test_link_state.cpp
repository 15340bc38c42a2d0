/*
 * Checks how SetLinkState, SetDeviceState and DeselectDevice keep an acb block's link state xstat
 * and its per-device states devst in step, and which status-change lines they write to the block's
 * user trace. Each test gets its own trace file, sets up its devices with Devices() before any
 * state call, and reads the file back with Lines(). In multi-session mode xstat is derived from
 * the device states after each device change. In single-session mode a device change moves the
 * whole link. The expected lines give the state values: kSelecting prints 0->2, kSelected 2->3,
 * and the return to kConnected 3->1.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "comm/block/link_state.h"
#include "comm/block/modes.h"
#include "util/trace/trace.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// A block with its user trace writing bare lines (":" + text) to a temp file.
class LinkStateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The directory name joins the process id and the test name, so no two tests or concurrent
        // runs share one trace file.
        dir_ = fs::temp_directory_path() /
               ("qx_block_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        path_ = (dir_ / "user.trc").string();
        ASSERT_EQ(QXWTraceSetDefaults(dir_.c_str(), kTraceOutFile, 0, 5, 0), 0);
        ASSERT_EQ(QXWTraceOpen(&a_.trcu, kTraceModeNoHeader | kTraceModeLocalLock, path_.c_str(),
                               "test", 0),
                  0);
    }
    void TearDown() override {
        a_.Reset();
        fs::remove_all(dir_);
    }

    // Configures the block as HSMS-GS (multi = true) or HSMS-SS with these devices.
    void Devices(std::vector<int> ids, bool multi) {
        // kMultiSession is added only when multi is true; without it the block is HSMS-SS.
        a_.EditSettings([&](AcbSettings& cfg) {
            cfg.secsmode = secsmode::kHsms | (multi ? secsmode::kMultiSession : 0);
        });
        // xdev and ndev both take the device count, and devid holds the ids in index order, so
        // index 0 is the first id.
        a_.xdev = static_cast<int>(ids.size());
        a_.ndev = static_cast<int>(ids.size());
        a_.devid = ids;
        // The state vectors are rebuilt rather than resized, so every device starts at 0 whatever
        // an earlier case left. xstat is not touched here, which is why each case sets it itself.
        a_.devst = std::vector<std::atomic<std::uint8_t>>(ids.size());
        a_.devss = std::vector<std::atomic<std::uint8_t>>(ids.size());
    }

    // Reads the whole trace file on every call; getline strips the line ends, so the expected
    // strings carry none.
    std::vector<std::string> Lines() const {
        std::ifstream in(path_);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    acb a_{};
    fs::path dir_;
    std::string path_;
};

// Device index 0 selects and then releases while index 1 is held at a fixed state. Selecting any
// device lifts the link to kSelected. On release the link follows the other device: kSelected and
// kSelecting are kept, and every other state, kNotConnected included, falls back to kConnected.
TEST_F(LinkStateTest, MultiSessionLinkStateFollowsDevices) {
    struct Case {
        const char* name;
        int device2;
        int after_select;   // xstat after device 1 -> 3
        int after_release;  // xstat after device 1 -> 1
    };
    const Case cases[] = {
        {"other connected", kConnected, kSelected, kConnected},
        {"other deselecting", kDeselecting, kSelected, kConnected},
        {"other selecting", kSelecting, kSelected, kSelecting},
        {"other selected", kSelected, kSelected, kSelected},
        {"other not connected", kNotConnected, kSelected, kConnected},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Devices({1, 2}, true);
        a_.xstat = kConnected;
        SetDeviceState(a_, 1, c.device2);
        SetDeviceState(a_, 0, kSelected);
        EXPECT_EQ(a_.xstat.load(), c.after_select);
        SetDeviceState(a_, 0, kConnected);
        EXPECT_EQ(a_.xstat.load(), c.after_release);
        // Only the addressed slot changes: index 0 ends back at kConnected and index 1 keeps the
        // state the case gave it.
        EXPECT_EQ(a_.devst[0].load(), kConnected);
        EXPECT_EQ(a_.devst[1].load(), c.device2);
    }
}

// When no device decides, a kNotConnected report leaves xstat as it was.
TEST_F(LinkStateTest, MultiSessionStateStaysWhenNothingDecides) {
    Devices({1, 2}, true);
    a_.xstat = kConnected;
    SetDeviceState(a_, 0, kNotConnected);  // no device 1..4, v not above 0
    EXPECT_EQ(a_.xstat.load(), kConnected);
    SetDeviceState(a_, 7, kSelected);  // index out of range: only derivation runs
    EXPECT_EQ(a_.xstat.load(), kSelected);
    // The out-of-range index stored nothing, yet the requested kSelected still set xstat, so both
    // slots remain 0.
    EXPECT_EQ(a_.devst[0].load(), 0);
    EXPECT_EQ(a_.devst[1].load(), 0);
}

// Each call that really moves xstat writes one line tagged [ -1]; repeating the current state
// writes nothing.
TEST_F(LinkStateTest, LinkChangeIsReportedOnce) {
    Devices({1}, false);
    SetLinkState(a_, kSelecting);
    SetLinkState(a_, kSelected);
    SetLinkState(a_, kSelected);        // no change: no line
    SetDeviceState(a_, 0, kConnected);  // HSMS-SS: the whole link
    const std::vector<std::string> want = {
        ":Status change [ -1] xstat=0->2",
        ":Status change [ -1] xstat=2->3",
        ":Status change [ -1] xstat=3->1",
    };
    EXPECT_EQ(Lines(), want);
    // The single-session device call carried sstat and ustat down to kConnected along with the
    // link.
    EXPECT_EQ(a_.sstat.load(), kConnected);
    EXPECT_EQ(a_.ustat.load(), kConnected);
}

// In multi-session mode each line also lists every device id in hex with its state, and shows
// old->new only for the device that moved. A line is tagged -1 when xstat moved, and otherwise
// with the index of the changed device. An unchanged xstat is printed without an arrow and padded
// to keep the columns aligned.
TEST_F(LinkStateTest, MultiSessionReportListsDevices) {
    Devices({1, 0x1234}, true);
    SetDeviceState(a_, 0, kSelecting);
    SetDeviceState(a_, 1, kConnected);
    SetLinkState(a_, kSelecting);  // device 2 -> 2, link unchanged
    const std::vector<std::string> want = {
        ":Status change [ -1] xstat=0->2  devst=0x0001:0->2, 0x1234:0",
        ":Status change [  1] xstat=2     devst=0x0001:2, 0x1234:0->1",
        ":Status change [  1] xstat=2     devst=0x0001:2, 0x1234:1->2",
    };
    EXPECT_EQ(Lines(), want);
}

// Forty devices make a list far past the limit. The line must reach 225 characters but stop before
// one more entry would fit, so the fortieth id, 0x0028, is left off.
TEST_F(LinkStateTest, LongDeviceListIsCutNear225Characters) {
    std::vector<int> ids;
    for (int i = 1; i <= 40; ++i) ids.push_back(i);
    Devices(ids, true);
    SetLinkState(a_, kConnected);
    const std::vector<std::string> lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    const std::string text = line.substr(1);  // without the record mark
    EXPECT_GE(text.size(), 225u);
    EXPECT_LT(text.size(), 225u + std::string(", 0x0028:0->1").size());
    EXPECT_EQ(text.find("0x0028"), std::string::npos);  // the last device did not fit
}

// While the link is up the devud entries stay as set. Taking the link down zeroes every entry,
// sets ustat to kNotConnected and leaves the device states at 0.
TEST_F(LinkStateTest, LinkDownClearsAutoConnectView) {
    Devices({1, 2}, true);
    a_.devud = std::vector<std::atomic<std::uint8_t>>(2);
    a_.devud[0] = 3;
    a_.devud[1] = 1;
    SetLinkState(a_, kSelected);
    EXPECT_EQ(a_.devud[0].load(), 3);
    SetLinkState(a_, kNotConnected);
    EXPECT_EQ(a_.devud[0].load(), 0);
    EXPECT_EQ(a_.devud[1].load(), 0);
    EXPECT_EQ(a_.ustat.load(), kNotConnected);
    EXPECT_EQ(a_.devst[0].load(), 0);
}

// With this omode value xstat stays with the engine: SetLinkState leaves it at kSelected while
// ustat still takes kConnected, and the traced line reads 0->3 rather than the requested state.
TEST_F(LinkStateTest, InProcessEngineOwnsTheStates) {
    Devices({1}, false);
    a_.omode = 0x1002;
    a_.xstat = kSelected;  // written by the engine
    SetLinkState(a_, kConnected);
    EXPECT_EQ(a_.xstat.load(), kSelected);
    EXPECT_EQ(a_.ustat.load(), kConnected);
    const std::vector<std::string> want = {":Status change [ -1] xstat=0->3"};
    EXPECT_EQ(Lines(), want);
}

// Index 0 is deselected after the whole link was selected. In multi-session mode the link stays
// selected while the other device is, and index 0 drops to kConnected. With kSeparateWhole added,
// or in single-session mode, the link goes to kNotConnected and both devices go to 0.
TEST_F(LinkStateTest, DeviceDeselect) {
    struct Case {
        const char* name;
        bool multi;
        std::uint32_t extra;
        int xstat_after_first;  // after deselecting device index 0
        int dev0_after_first;
        int dev1_after_first;
    };
    const Case cases[] = {
        {"multi-session, other still selected", true, 0, kSelected, kConnected, kSelected},
        {"multi-session, separate ends link", true, secsmode::kSeparateWhole, kNotConnected, 0, 0},
        {"single session", false, 0, kNotConnected, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Devices({1, 2}, c.multi);
        a_.EditSettings([&](AcbSettings& cfg) { cfg.secsmode |= c.extra; });
        // In multi-session mode this also puts both devices at kSelected, as dev1_after_first
        // shows for the first case.
        SetLinkState(a_, kSelected);
        DeselectDevice(a_, 0);
        EXPECT_EQ(a_.xstat.load(), c.xstat_after_first);
        EXPECT_EQ(a_.devst[0].load(), c.dev0_after_first);
        EXPECT_EQ(a_.devst[1].load(), c.dev1_after_first);
    }
    // The last selected session going away takes the link down.
    Devices({1, 2}, true);
    SetLinkState(a_, kSelected);
    DeselectDevice(a_, 0);
    DeselectDevice(a_, 1);
    EXPECT_EQ(a_.xstat.load(), kNotConnected);
    EXPECT_EQ(a_.devst[0].load(), 0);
    EXPECT_EQ(a_.devst[1].load(), 0);
}

}  // namespace
}  // namespace qx
