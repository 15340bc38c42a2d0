// Status-bar texts and the texts of a failed start.
#include <gtest/gtest.h>

#include <string>

#include "comm/block/acb.h"
#include "converter/core/conv_state.h"
#include "converter/core/qxsconv.h"

namespace qx::test {
namespace {

// Each start code fills one of the two texts, or neither. Both buffers start as "old", so a case
// expecting an empty string shows the text is cleared and not just left alone; code 14 clears
// both.
TEST(StartMessages, TextOfEveryStartCode) {
    struct Case {
        int code;
        int result;
        const char* text0;
        const char* text1;
    };
    const Case cases[] = {
        {1, -22, "SECS Initialize error (-22)", ""},
        {2, -16, "", "HSMS Initialize error (-16)"},
        {3, -1, "Unmatch SECS parameter (Brevonix.ini 'SECSMODE')", ""},
        {4, -1, "", "Unmatch HSMS parameter (Brevonix.ini 'SECSMODE')"},
        {11, -1, "Not conclude previous close process", ""},
        {12, -28, "Memory allocation error (-28)", ""},
        {14, -2, "", ""},
    };
    const int attributes[2] = {0, 0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        char t0[kConvStatusTextSize] = "old";
        char t1[kConvStatusTextSize] = "old";
        // The size given is that of t0, and it holds for t1 too, since both arrays have
        // kConvStatusTextSize.
        QXSConvStartMessages(attributes, t0, t1, sizeof t0, c.result, c.code);
        EXPECT_STREQ(t0, c.text0);
        EXPECT_STREQ(t1, c.text1);
    }
}

TEST(StatusText, LinkTextsAndChangeDetection) {
    // The engine's two link blocks are shared with every other test, so both are reset at the
    // start and at the end. link[0] feeds the first text and link[1] the second.
    acb& secs = *conv::Engine().link[0];
    acb& hsms = *conv::Engine().link[1];
    secs.Reset();
    hsms.Reset();
    std::snprintf(secs.sdevice, sizeof secs.sdevice, "COM1");
    hsms.EditSettings([&](AcbSettings& cfg) { cfg.secsmode = 0x11; });
    hsms.port = 5000;
    const int attributes[2] = {kConvAttrMaster, kConvAttrEquipment};
    char t0[kConvStatusTextSize];
    char t1[kConvStatusTextSize];
    // With kConvStatusForce both texts are written and the result is 3. A later call without the
    // flag returns 0 when neither text changed. In the port-zero test it returns 2 when only the
    // second text changed.
    EXPECT_EQ(QXSConvStatusText(kConvStatusForce, attributes, t0, t1), 3);
    EXPECT_STREQ(t0, "SECS:Host,Master(COM1):Not ready");
    EXPECT_STREQ(t1, "HSMS-SS:Equip,Passive(5000):Not connected");
    EXPECT_EQ(QXSConvStatusText(0, attributes, t0, t1), 0);  // nothing changed

    struct Case {
        std::uint32_t secsmode;
        int attr;
        const char* host;
        const char* text;
    };
    const Case hsmsCases[] = {
        {0x8011, kConvAttrEquipment, "", "HSMS-GS:Equip,Passive(5000):Not connected"},
        {0x41, kConvAttrActive, "10.0.0.5", "HSMS-SS:Host,Active(10.0.0.5:5000):Not connected"},
    };
    for (const auto& c : hsmsCases) {
        SCOPED_TRACE(c.text);
        // Each case rewrites SECSMODE and HOST of the same HSMS block. With an empty host the
        // passive text shows only the port, while the active case shows host:port.
        hsms.EditSettings([&](AcbSettings& cfg) { cfg.secsmode = c.secsmode; });
        std::snprintf(hsms.host, sizeof hsms.host, "%s", c.host);
        const int attr[2] = {kConvAttrMaster, c.attr};
        EXPECT_EQ(QXSConvStatusText(kConvStatusForce, attr, t0, t1), 3);
        EXPECT_STREQ(t1, c.text);
    }
    secs.Reset();
    hsms.Reset();
}

// A SECS-I line over TCP shows where it listens or connects, never an empty
// device, and is ready only in state 3 (a peer connected).
TEST(StatusText, SecsITextsNameTheLineAndItsState) {
    acb& secs = *conv::Engine().link[0];
    secs.Reset();
    struct Case {
        std::uint32_t secsmode;
        int state;
        const char* text;
    };
    // The serial case shows the device name. The TCP case with 0x6 shows only ":port", while 0x46
    // shows "host:port" from the same host field set below.
    const Case cases[] = {
        {0x0, 3, "SECS:Host,Slave(ttyUSB0):Ready"},
        {0x6, 0, "SECS:Host,Slave(:5001):Not ready"},
        {0x6, 3, "SECS:Host,Slave(:5001):Ready"},
        {0x46, 0, "SECS:Host,Slave(10.0.0.7:5001):Not ready"},
        {0x46, 3, "SECS:Host,Slave(10.0.0.7:5001):Ready"},
    };
    std::snprintf(secs.sdevice, sizeof secs.sdevice, "ttyUSB0");
    std::snprintf(secs.host, sizeof secs.host, "10.0.0.7");
    secs.port = 5001;
    const int attributes[2] = {0, 0};
    char t0[kConvStatusTextSize];
    char t1[kConvStatusTextSize];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        secs.EditSettings([&](AcbSettings& cfg) { cfg.secsmode = c.secsmode; });
        secs.xstat = c.state;
        QXSConvStatusText(kConvStatusForce, attributes, t0, t1);
        EXPECT_STREQ(t0, c.text);
    }
    secs.Reset();
}

// With PORT 0 a passive link listens where the system chose: its text names that port.
TEST(StatusText, PassiveLinkOnPortZeroNamesThePortItListensOn) {
    acb& secs = *conv::Engine().link[0];
    acb& hsms = *conv::Engine().link[1];
    secs.Reset();
    hsms.Reset();
    secs.EditSettings([&](AcbSettings& cfg) { cfg.secsmode = 0x6; });
    hsms.EditSettings([&](AcbSettings& cfg) { cfg.secsmode = 0x11; });
    // lport is the port the link actually listens on. With PORT left at 0, the text shows lport
    // instead.
    secs.lport = 40001;
    const int attributes[2] = {0, kConvAttrEquipment};
    char t0[kConvStatusTextSize];
    char t1[kConvStatusTextSize];
    QXSConvStatusText(kConvStatusForce, attributes, t0, t1);
    EXPECT_STREQ(t0, "SECS:Host,Slave(:40001):Not ready");
    // hsms.lport is still 0 here, so the HSMS text shows 0.
    EXPECT_STREQ(t1, "HSMS-SS:Equip,Passive(0):Not connected");
    // Not listening yet when first shown: the text follows once it listens.
    hsms.lport = 40002;
    // The unforced call notices that only the second text changed and returns 2.
    EXPECT_EQ(QXSConvStatusText(0, attributes, t0, t1), 2);
    EXPECT_STREQ(t1, "HSMS-SS:Equip,Passive(40002):Not connected");
    secs.Reset();
    hsms.Reset();
}

}  // namespace
}  // namespace qx::test
