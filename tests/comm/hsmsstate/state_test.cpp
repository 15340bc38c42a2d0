/*
 * Checks how the HSMS state functions keep the link state xstat and the per-device states devst
 * consistent in single-session and multi-session modes. The areas covered are the rule that
 * derives xstat from the devices, the required-state checks of the Recv and Send variants,
 * terminate eligibility, and mirroring into a second block. It also checks the status line each
 * change writes to the log. Helpers store device states directly, so each case starts from a
 * chosen position.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "comm/hsmsstate/hsms_state.h"
#include "tests/support/engine_block/engine_block.h"
#include "util/base/result.h"

namespace qx {
namespace {

using test::EngineBlock;
using test::EngineOptions;

constexpr std::uint32_t kHsms = 0x1;
constexpr std::uint32_t kMulti = 0x8001;

// Builds engine options with the given mode and device ids. The default {1, 2} gives two devices
// at indexes 0 and 1.
EngineOptions Options(std::uint32_t secsmode, std::vector<int> devids = {1, 2}) {
    EngineOptions o;
    o.secsmode = secsmode;
    o.devids = std::move(devids);
    return o;
}

// Reads devst for the first ndev devices, in index order.
std::vector<int> States(acb& a) {
    std::vector<int> v;
    for (int i = 0; i < a.ndev; ++i) v.push_back(a.devst[static_cast<std::size_t>(i)].load());
    return v;
}

// Stores states by index from 0 with no bound against ndev, so callers pass no more states than
// there are devices.
void SetDevices(acb& a, std::vector<int> states) {
    for (std::size_t i = 0; i < states.size(); ++i) {
        a.devst[i].store(static_cast<std::uint8_t>(states[i]));
    }
}

TEST(HsmsState, MultiSessionSelectOfOneDevice) {
    EngineBlock e(Options(kMulti));
    acb& a = e.a();
    ContHSMSSetupDStat(a, kConnected);
    // Device index 0 moves from kConnected to kSelecting, and xstat follows it.
    ASSERT_EQ(RecvHSMSSetupXStat(a, 1, 0, kConnected, kSelecting), 0);
    EXPECT_EQ(a.xstat.load(), kSelecting);
    SendHSMSSetupXStat(a, 2, 0, 0, kSelected, kConnected);
    EXPECT_EQ(States(a), (std::vector<int>{3, 1}));
    EXPECT_EQ(a.xstat.load(), kSelected);
    const auto lines = e.Lines('p');
    ASSERT_FALSE(lines.empty());
    // Only device 0x0001 changed, so only it shows an arrow; device 0x0002 is printed at its
    // unchanged 1.
    EXPECT_EQ(lines.back(), "Status change [ -1] xstat=2->3  devst=0x0001:2->3, 0x0002:1");
}

TEST(HsmsState, StatusLineCountsChangedDevicesWhenTheLinkStateStays) {
    EngineBlock e(Options(kMulti));
    acb& a = e.a();
    ContHSMSSetupDStat(a, kConnected);
    SetDevices(a, {3, 1});
    a.xstat.store(3);
    // Reporting here makes the next status line compare against {3, 1} with xstat 3. As a result
    // only the second device shows an arrow, and xstat is printed without one.
    ReportStatusChange(a);
    SendHSMSSetupXStat(a, 0, 1, 0, kSelected, kConnected);
    EXPECT_EQ(e.Lines('p').back(), "Status change [  1] xstat=3     devst=0x0001:3, 0x0002:1->3");
}

TEST(HsmsState, SummaryRule) {
    struct Case {
        const char* name;
        std::vector<int> before;
        int pos;
        int value;
        int xstat_before;
        int expected;
    };
    // Traced: {1,3} with index 0 set to 2 gives {2,3}, which holds a 3, so xstat becomes 3. {1,1}
    // with index 1 set to 2 gives 2. {4,3} with index 1 set to 1 gives {4,1} and xstat 1. {0,0}
    // with index 0 set to 4 takes that value. A value of 0 leaves xstat at its previous 2.
    const Case cases[] = {
        {"any selected", {1, 3}, 0, 2, 1, 3},
        {"any selecting", {1, 1}, 1, 2, 1, 2},
        {"all connected or deselecting", {4, 3}, 1, 1, 3, 1},
        {"success value otherwise", {0, 0}, 0, 4, 0, 4},
        {"zero keeps xstat", {2, 0}, 0, 0, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineBlock e(Options(kMulti));
        SetDevices(e.a(), c.before);
        e.a().xstat.store(c.xstat_before);
        SendHSMSSetupXStat(e.a(), 0, c.pos, 0, c.value, 1);
        EXPECT_EQ(e.a().xstat.load(), c.expected);
    }
}

TEST(HsmsState, SingleSessionSetsEveryDevice) {
    EngineBlock e(Options(kHsms));
    acb& a = e.a();
    // In single-session mode the call sets every device. The -5 result makes them take the last
    // argument, kConnected, rather than kSelected.
    SendHSMSSetupXStat(a, 0, -1, -5, kSelected, kConnected);
    EXPECT_EQ(States(a), (std::vector<int>{1, 1}));
    EXPECT_EQ(a.xstat.load(), kConnected);
    // This fails because the devices are in kConnected, not the required kSelecting. The next
    // call's requirement matches, so it moves them to kSelecting.
    EXPECT_EQ(RecvHSMSSetupXStat(a, 0, -1, kSelecting, kSelected), kWrongState);
    EXPECT_EQ(RecvHSMSSetupXStat(a, 0, -1, kConnected, kSelecting), 0);
    EXPECT_EQ(RecvHSMSSetupXStat(a, 0, -1, 0, kSelected), 0) << "no required state";
    EXPECT_EQ(States(a), (std::vector<int>{3, 3}));
    // The single-session status line shows only xstat, with no device list.
    EXPECT_EQ(e.Lines('p').back(), "Status change [ -1] xstat=2->3");
}

TEST(HsmsState, RecvSetupRequiresAKnownDeviceInTheRequiredState) {
    EngineBlock e(Options(kMulti));
    acb& a = e.a();
    SetDevices(a, {1, 3});
    // Multi-session mode needs a device index, so -1 gives kUnknownDevice. Index 1 is in state 3
    // rather than kConnected, so it gets kWrongState. Neither call changes a device.
    EXPECT_EQ(RecvHSMSSetupXStat(a, 0, -1, kConnected, kSelecting), kUnknownDevice);
    EXPECT_EQ(RecvHSMSSetupXStat(a, 0, 1, kConnected, kSelecting), kWrongState);
    EXPECT_EQ(States(a), (std::vector<int>{1, 3}));
}

TEST(HsmsState, Checks) {
    struct Case {
        const char* name;
        std::uint32_t secsmode;
        std::vector<int> devst;
        int xstat;
        int pos;
        int recv_check;  // RecvHSMSCheckXStat(pos, 1, 2, 1)
        int send_check;  // SendHSMSCheckXStat(pos, 3, 3)
    };
    // SendHSMSCheckXStat passes only where the checked state is 3; in the single-session rows
    // xstat and every device agree. A missing device in multi-session mode gives kUnknownDevice
    // instead.
    const Case cases[] = {
        {"single, connected", kHsms, {1, 1}, 1, -1, 0, kWrongState},
        {"single, not connected", kHsms, {0, 0}, 0, -1, 2, kWrongState},
        {"single, selected", kHsms, {3, 3}, 3, -1, 1, 0},
        {"multi, device selected", kMulti, {1, 3}, 3, 1, 1, 0},
        {"multi, device connected", kMulti, {1, 3}, 3, 0, 0, kWrongState},
        {"multi, no device", kMulti, {1, 3}, 3, -1, 4, kUnknownDevice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EngineBlock e(Options(c.secsmode));
        SetDevices(e.a(), c.devst);
        e.a().xstat.store(c.xstat);
        EXPECT_EQ(RecvHSMSCheckXStat(e.a(), 1, c.pos, 1, 2, 1), c.recv_check);
        QdtHead req;
        EXPECT_EQ(SendHSMSCheckXStat(e.a(), req, c.pos, 3, 3), c.send_check);
        req.mode = kQdtModeNoStateCheck;
        EXPECT_EQ(SendHSMSCheckXStat(e.a(), req, c.pos, 3, 3), 0) << "mode bit 1 skips the check";
    }
}

TEST(HsmsState, CheckTerminate) {
    struct Case {
        std::vector<int> devst;
        int expected;
    };
    // Terminate is allowed (1) only when no device is at 2 or 3. So {1,4} and {0,0} give 1, while
    // {1,2} and {3,1} give 0.
    for (const Case& c : {Case{{1, 4}, 1}, Case{{1, 2}, 0}, Case{{3, 1}, 0}, Case{{0, 0}, 1}}) {
        SCOPED_TRACE(::testing::PrintToString(c.devst));
        EngineBlock e(Options(kMulti));
        SetDevices(e.a(), c.devst);
        EXPECT_EQ(HSMSCheckTerminate(e.a()), c.expected);
    }
}

TEST(HsmsState, MirrorIntoTheApplicationBlock) {
    struct Case {
        int omode;
        bool states_copied;
    };
    // The two omode values differ only in 0x1000. With that bit set, the link and device states
    // are copied into the block acbu points to.
    for (const Case c : {Case{0x1002, true}, Case{0x0002, false}}) {
        SCOPED_TRACE(c.omode);
        EngineBlock e(Options(kMulti));
        EngineBlock app(Options(kMulti));
        e.a().acbu = &app.a();
        e.a().omode = c.omode;
        e.ConnectPeer();
        SendHSMSSetupXStat(e.a(), 0, 1, 0, kSelected, kConnected);
        EXPECT_EQ(app.a().xstat.load() == kSelected, c.states_copied);
        EXPECT_EQ(app.a().devst[1].load() == kSelected, c.states_copied);
        EXPECT_EQ(app.a().sd, e.a().net.fd.load()) << "socket numbers are always copied";
        // ConnectPeer yields a positive socket number, so the equality above cannot be met by two
        // zeros.
        EXPECT_GT(app.a().sd, 0);
    }
}

TEST(HsmsState, DeviceIndex) {
    EngineBlock e(Options(kMulti, {1, 0x22}));
    // The header's device id is looked up among devids. 0x22 is found at index 1, while 3 is
    // absent from the list and gives -1, as does 0xFFFF.
    EXPECT_EQ(HsmsDeviceIndex(e.a(), test::Header(0x22, 1, 1, false, 0, 1)), 1);
    EXPECT_EQ(HsmsDeviceIndex(e.a(), test::Header(3, 1, 1, false, 0, 1)), -1);
    EXPECT_EQ(HsmsDeviceIndex(e.a(), test::Header(0xFFFF, 0, 0, false, 1, 1)), -1);
}

}  // namespace
}  // namespace qx
