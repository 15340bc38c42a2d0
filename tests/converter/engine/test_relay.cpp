// The converter between a simulated HSMS host and a simulated SECS-I
// equipment, all on the project's own library in this process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "comm/api/link_status.h"
#include "comm/api/qxscomm.h"
#include "converter/core/conv_state.h"
#include "converter/core/qxsconv.h"
#include "relay_fixture.h"
#include "tests/support/hsms_peer/hsms_peer.h"
#include "util/base/fd_handle.h"

namespace qx::test {
namespace {

constexpr int kWaitMs = 30000;

bool IsSf(const sim::Received& r, int sf, std::uint32_t xid) {
    return r.req == 0 && r.sf == sf && r.xid == xid;
}

// The SECS-I side on a pseudo-terminal pair: ready at once, closed at once.
RelaySetup Serial() {
    RelaySetup setup;
    setup.path = Secs1Path::kPty;
    setup.secsSecsmode = "0x00000000";
    return setup;
}

class RelayPaths : public ::testing::TestWithParam<Secs1Path> {};

TEST_P(RelayPaths, HostPrimaryReachesEquipmentAndReplyComesBack) {
    RelaySetup setup;
    setup.path = GetParam();
    if (setup.path == Secs1Path::kPty) setup.secsSecsmode = "0x00000000";
    RelayEnvironment env(setup);
    int code = -1;
    ASSERT_EQ(env.StartConverter(0, &code), 0);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(env.ConnectPeers());

    const auto xid = env.host->Send(0x8101, {});
    ASSERT_GE(xid, 0);
    sim::Received primary;
    ASSERT_TRUE(env.equipment->WaitFor(
        [&](const sim::Received& r) { return r.req == 0 && (r.sf & 0x7FFF) == 0x0101; }, kWaitMs,
        &primary));
    EXPECT_EQ(primary.did, 1);
    EXPECT_EQ(primary.sf, 0x8101);  // W-bit carried
    EXPECT_EQ(primary.xid, static_cast<std::uint32_t>(xid));
    sim::Received reply;
    ASSERT_TRUE(env.host->WaitFor(
        [&](const sim::Received& r) { return IsSf(r, 0x0102, primary.xid); }, kWaitMs, &reply));
    EXPECT_EQ(reply.did, 1);
    EXPECT_EQ(reply.body.size(), 11u);

    // Each message shows on the pane of the link it was received or sent on.
    char xidText[32];
    std::snprintf(xidText, sizeof xidText, "XID:0x%04x.%04x", static_cast<unsigned>(xid >> 16),
                  static_cast<unsigned>(xid & 0xFFFF));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return PaneHas(env.capture, 1, {"SEND    : ", "S1F2", xidText});
        },
        kWaitMs));
    EXPECT_TRUE(PaneHas(env.capture, 1, {"RECEIVE : ", "DEV:0x0001 W S1F1", xidText}));
    EXPECT_TRUE(PaneHas(env.capture, 0, {"SEND    : ", "DEV:0x0001 W S1F1", xidText}));
    EXPECT_TRUE(PaneHas(env.capture, 0, {"RECEIVE : ", "LEN:  11", "S1F2", xidText}));
    // Connection notifications of the HSMS link stay on its own pane; the
    // SECS-I pane shows only its own peer connecting (over TCP).
    EXPECT_TRUE(PaneHas(env.capture, 1, {"CONTROL : Selected"}));
    EXPECT_FALSE(PaneHas(env.capture, 0, {"CONTROL : Selected"}));
    if (setup.path == Secs1Path::kTcp) {
        EXPECT_TRUE(PaneHas(env.capture, 0, {"CONTROL : Connected (127.0.0.1:"}));
    } else {
        EXPECT_FALSE(PaneHas(env.capture, 0, {"CONTROL : "}));
    }
}

TEST_P(RelayPaths, EquipmentPrimaryReachesHostAndReplyComesBack) {
    RelaySetup setup;
    setup.path = GetParam();
    if (setup.path == Secs1Path::kPty) setup.secsSecsmode = "0x00000000";
    RelayEnvironment env(setup);
    int code = -1;
    ASSERT_EQ(env.StartConverter(0, &code), 0);
    ASSERT_TRUE(env.ConnectPeers());

    const std::vector<std::uint8_t> alarm = {0x01, 0x03, 0x21, 0x01, 0x80, 0xB1, 0x04, 0,
                                             0,    0,    7,    0x41, 0x02, 'H',  'i'};
    const auto xid = env.equipment->Send(0x8501, alarm);
    ASSERT_GE(xid, 0);
    sim::Received primary;
    ASSERT_TRUE(env.host->WaitFor(
        [&](const sim::Received& r) { return IsSf(r, 0x8501, static_cast<std::uint32_t>(xid)); },
        kWaitMs, &primary));
    EXPECT_EQ(primary.body, alarm);
    ASSERT_TRUE(env.equipment->WaitFor(
        [&](const sim::Received& r) { return IsSf(r, 0x0502, static_cast<std::uint32_t>(xid)); },
        kWaitMs));
}

INSTANTIATE_TEST_SUITE_P(Secs1, RelayPaths, ::testing::Values(Secs1Path::kTcp, Secs1Path::kPty),
                         [](const ::testing::TestParamInfo<Secs1Path>& p) {
                             return p.param == Secs1Path::kTcp ? "OverTcp" : "OnPseudoTerminal";
                         });

// A passive SECS-I-over-TCP link names its port and is ready only while the
// equipment is connected; its connecting and leaving show on its pane.
TEST(Relay, Secs1OverTcpIsReadyOnlyWhileItsPeerIsConnected) {
    RelayEnvironment env(RelaySetup{});
    int code = -1;
    ASSERT_EQ(env.StartConverter(0, &code), 0);
    const std::string port = std::to_string(env.SecsPort());
    char t0[kConvStatusTextSize];
    char t1[kConvStatusTextSize];
    QXSConvStatusText(kConvStatusForce, env.attributes, t0, t1);
    EXPECT_EQ(std::string(t0), "SECS:Host,Slave(:" + port + "):Not ready");

    ASSERT_TRUE(env.ConnectPeers());
    QXSConvStatusText(kConvStatusForce, env.attributes, t0, t1);
    EXPECT_EQ(std::string(t0), "SECS:Host,Slave(:" + port + "):Ready");
    EXPECT_TRUE(PaneHas(env.capture, 0, {"CONTROL : Connected (127.0.0.1:"}));

    env.equipment->Close();
    ASSERT_TRUE(WaitUntil([] { return QXSCommGetStatus(QXSConvLink(0)) == 0; }, kWaitMs));
    QXSConvStatusText(kConvStatusForce, env.attributes, t0, t1);
    EXPECT_EQ(std::string(t0), "SECS:Host,Slave(:" + port + "):Not ready");
    EXPECT_TRUE(
        WaitUntil([&] { return PaneHas(env.capture, 0, {"CONTROL : Not connected"}); }, kWaitMs));
}

TEST(Relay, ForwardRefusedWhileHsmsNotSelected) {
    RelayEnvironment env(Serial());
    int code = -1;
    ASSERT_EQ(env.StartConverter(0, &code), 0);
    env.equipment = env.MakePeer("PEQ", "equipment.rules");
    ASSERT_EQ(env.equipment->Open(), 0);
    ASSERT_TRUE(WaitUntil([&] { return env.equipment->LinkState() == 3; }, kWaitMs));
    ASSERT_GE(env.equipment->Send(0x8101, {}), 0);
    ASSERT_TRUE(WaitUntil([&] { return PaneHas(env.capture, 1, {"ERROR  [-8."}); }, kWaitMs));
    EXPECT_TRUE(PaneHas(env.capture, 0, {"RECEIVE : ", "W S1F1"}));
    EXPECT_TRUE(PaneHas(env.capture, 1, {"メッセージ送信エラー (-8)"}));
    // -8 from a refused send is the link's state, not a SECS-I checksum error.
    EXPECT_TRUE(PaneHas(env.capture, 1, {"SEND    : ERROR  [-8.", "] : Not selected"}));
    EXPECT_FALSE(PaneHas(env.capture, 1, {"illegal check sum"}));
}

// The host's simulator alone, selected on the converter's HSMS link.
bool OpenHostOnly(RelayEnvironment& env) {
    env.host = env.MakePeer("PHOST", "host.rules");
    if (env.host->Open() < 0) return false;
    return WaitUntil(
        [&] { return env.host->LinkState() == 3 && QXSCommGetStatus(QXSConvLink(1)) == 3; },
        kWaitMs);
}

// The host sends S1F1 W as soon as it is selected; the equipment connects to
// the converter's SECS-I line a little later. The forward waits for it (within
// the SECS-I link's T3) instead of being refused, and the reply comes back.
TEST(Relay, HostPrimaryWaitsForTheEquipmentToConnect) {
    RelayEnvironment env(RelaySetup{});
    int code = -1;
    ASSERT_EQ(env.StartConverter(0, &code), 0);
    ASSERT_TRUE(OpenHostOnly(env));
    ASSERT_EQ(QXSCommGetStatus(QXSConvLink(0)), 0);

    const auto xid = env.host->Send(0x8101, {});
    ASSERT_GE(xid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the scenario: a late peer
    env.equipment = env.MakePeer("PEQ", "equipment.rules");
    ASSERT_EQ(env.equipment->Open(), 0);
    EXPECT_TRUE(env.host->WaitFor(
        [&](const sim::Received& r) { return IsSf(r, 0x0102, static_cast<std::uint32_t>(xid)); },
        kWaitMs));
    EXPECT_TRUE(PaneHas(env.capture, 0, {"SEND    : ", "W S1F1"}));
    EXPECT_FALSE(PaneHas(env.capture, 0, {"ERROR"}));
}

// An equipment that never comes (the converter's active SECS-I line is
// refused on every connect): the forward fails once the SECS-I link's T3 has
// passed, and the pane says the link was not ready.
TEST(Relay, HostPrimaryRefusedOnceT3PassesWithoutTheEquipment) {
    RelaySetup setup;
    setup.secsSecsmode = "0x00000042";  // SECS-I over TCP, active
    setup.extraSecs = "HOST = 127.0.0.1\nT3 = 1\n";
    RelayEnvironment env(setup);
    // Bound but never listening: every connect is refused.
    FdHandle refusing(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(refusing.get(), reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::getsockname(refusing.get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
    env.UseSecsPort(ntohs(addr.sin_port));
    int code = -1;
    ASSERT_EQ(env.StartConverter(0, &code), 0);
    ASSERT_TRUE(OpenHostOnly(env));

    const auto start = std::chrono::steady_clock::now();
    ASSERT_GE(env.host->Send(0x8101, {}), 0);
    ASSERT_TRUE(WaitUntil([&] { return PaneHas(env.capture, 0, {"ERROR  [-8."}); }, kWaitMs));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    EXPECT_TRUE(PaneHas(env.capture, 0, {"メッセージ送信エラー (-8)"}));
    EXPECT_TRUE(PaneHas(env.capture, 0, {"SEND    : ERROR  [-8.-8.305] : Not ready"}));
    EXPECT_FALSE(PaneHas(env.capture, 0, {"Not selected"}));
    EXPECT_FALSE(PaneHas(env.capture, 0, {"illegal check sum"}));
}

// Starts the converter with its active HSMS link pointed at `host`, which
// listens on a port from the system and takes the connection.
void StartConnectingTo(RelayEnvironment& env, HsmsPeer& host) {
    const int port = host.Listen(0);
    ASSERT_GT(port, 0);
    env.UseHsmsPort(port);
    int code = -1;
    ASSERT_EQ(env.StartConverter(0, &code), 0);
    ASSERT_TRUE(host.Accept(kWaitMs));
}

// An active HSMS link selects at once after its connect (it waited a cycle
// of the auto-connect thread, about a second, in which relayed primaries were
// refused).
TEST(Relay, ActiveHsmsSelectsAtOnceAfterTheConnect) {
    RelaySetup setup = Serial();
    setup.hsmsSecsmode = "0x00000051";  // HSMS-SS equipment, active
    setup.extraHsms = "HOST = 127.0.0.1\n";
    RelayEnvironment env(setup);
    HsmsPeer host;
    ASSERT_NO_FATAL_FAILURE(StartConnectingTo(env, host));
    const auto accepted = std::chrono::steady_clock::now();
    const auto req = host.Expect(5000);
    const auto took = std::chrono::steady_clock::now() - accepted;
    ASSERT_TRUE(req.has_value());
    EXPECT_EQ(req->head.SType(), 1);
    EXPECT_LT(took, std::chrono::milliseconds(400));
    ASSERT_TRUE(host.Send(ControlHead(2, req->head.device, req->head.SystemBytes())));
    EXPECT_TRUE(WaitUntil([&] { return PaneHas(env.capture, 1, {"HSMS Selected"}); }, kWaitMs));
    EXPECT_TRUE(PaneHas(env.capture, 1, {"HSMS Connected"}));
}

TEST(Relay, DeviceIdNotConfiguredOnTargetLink) {
    RelaySetup setup = Serial();
    setup.secsDevid = "1,2";  // device 2 exists on the SECS-I side only
    RelayEnvironment env(setup);
    int code = -1;
    ASSERT_EQ(env.StartConverter(0, &code), 0);
    ASSERT_TRUE(env.ConnectPeers());
    ASSERT_GE(env.equipment->Send(0x8101, {0x21, 0x01, 0x07}, 2), 0);
    ASSERT_TRUE(WaitUntil([&] { return PaneHas(env.capture, 1, {"No such device ID"}); }, kWaitMs));
    EXPECT_TRUE(PaneHas(env.capture, 1, {"メッセージ送信エラー (-19)"}));
    // The head line under the error shows the message with its own length.
    const std::string blanks(24, ' ');
    EXPECT_TRUE(PaneHas(env.capture, 1, {(blanks + "LEN:   3 DEV:0x0002 W S1F1").c_str()}));
}

// A body longer than the target link's XMSGSIZE was cut: a malformed message
// went on, while the pane showed the full length. Now it is refused (-7) and
// the host, which waits for a reply, gets S9F11 at once instead of its T3.
TEST(Relay, MessageLongerThanTargetXmsgsizeIsRefused) {
    RelaySetup setup = Serial();
    setup.extraSecs = "XMSGSIZE = 100\n";
    RelayEnvironment env(setup);
    int code = -1;
    ASSERT_EQ(env.StartConverter(0, &code), 0);
    ASSERT_TRUE(env.ConnectPeers());
    std::vector<std::uint8_t> body{0x21, 200};
    body.resize(202, 0x5A);
    const auto xid = env.host->Send(0x8103, body);
    ASSERT_GE(xid, 0);
    sim::Received s9;
    ASSERT_TRUE(env.host->WaitFor(
        [](const sim::Received& r) { return r.req == 0 && r.sf == 0x090B; }, kWaitMs, &s9));
    // MHEAD: the refused message's header in wire order (system bytes last).
    ASSERT_EQ(s9.body.size(), 12u);
    EXPECT_EQ(s9.body[4], 0x81);  // S1 with W-bit
    EXPECT_EQ(s9.body[5], 0x03);
    const std::uint32_t named = static_cast<std::uint32_t>(s9.body[8]) << 24 |
                                static_cast<std::uint32_t>(s9.body[9]) << 16 |
                                static_cast<std::uint32_t>(s9.body[10]) << 8 | s9.body[11];
    EXPECT_EQ(named, static_cast<std::uint32_t>(xid));
    EXPECT_TRUE(PaneHas(env.capture, 0, {"メッセージ送信エラー (-7)"}));
    EXPECT_TRUE(WaitUntil(
        [&] {
            return PaneHas(env.capture, 1, {"SEND    : ", "S9F11"});
        },
        kWaitMs));
    for (const auto& r : env.equipment->Snapshot()) EXPECT_NE(r.sf & 0x7FFF, 0x0103);
}

TEST(Relay, TypeCheckOfBothLinks) {
    struct Case {
        const char* name;
        const char* secsmode0;
        int options;
        int result;
        int code;
        const char* text0;
    };
    const Case cases[] = {
        {"both HSMS, checked", "0x00000011", 0, -1, 3,
         "Unmatch SECS parameter (conv.ini 'SECSMODE')"},  // names the file read
        {"both HSMS, check off", "0x00000011", kConvNoTypeCheck, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RelaySetup setup;
        setup.secsSecsmode = c.secsmode0;
        RelayEnvironment env(setup);
        int code = -1;
        const int rc = env.StartConverter(c.options, &code);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(code, c.code);
        char t0[kConvStatusTextSize];
        char t1[kConvStatusTextSize];
        QXSConvStartMessages(env.attributes, t0, t1, sizeof t0, rc, code);
        if (c.text0 != nullptr) {
            EXPECT_STREQ(t0, c.text0);
            EXPECT_FALSE(PaneHas(env.capture, 0, {"Converter Stopped"}));
        } else {
            EXPECT_NE(std::string(t0).find("HSMS-SS:Equip,Passive"), std::string::npos);
        }
        ASSERT_EQ(QXSConvWaitClosed(30000), 0);
    }
}

TEST(Relay, MissingIniFileGivesStartCode14AndNoTexts) {
    int code = -1;
    int attributes[2] = {7, 7};
    const int rc = QXSConvStart(0, &code, "/nonexistent/conv.ini", "/nonexistent/conv.ini", nullptr,
                                nullptr, attributes, nullptr);
    EXPECT_EQ(rc, -2);
    EXPECT_EQ(code, 14);
    char t0[kConvStatusTextSize];
    char t1[kConvStatusTextSize];
    QXSConvStartMessages(attributes, t0, t1, sizeof t0, rc, code);
    EXPECT_STREQ(t0, "");
    EXPECT_STREQ(t1, "");
    LinkStatus status;
    ASSERT_EQ(QXSCommGetLinkStatus(QXSConvLink(0), &status), 0);
    EXPECT_FALSE(status.open);
}

TEST(Relay, StartRightAfterStopIsRefused) {
    RelayEnvironment env(Serial());
    int code = -1;
    ASSERT_EQ(env.StartConverter(0, &code), 0);
    QXSConvStop(0, env.attributes);
    const int rc = QXSConvStart(0, &code, env.ConverterIni().c_str(), env.ConverterIni().c_str(),
                                nullptr, nullptr, env.attributes, &PaneCapture::Print);
    if (QXSConvClosingState() == 1 || code == 11) {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(code, 11);
    }
    ASSERT_EQ(QXSConvWaitClosed(30000), 0);
    EXPECT_TRUE(PaneHas(env.capture, 0, {"Lumetra Quillon Converter Stopped"}));
}

TEST(Relay, StopEndsAForwardThatWaitsForItsResult) {
    // No equipment on the SECS-I side: the forwarded primary waits for the line.
    RelayEnvironment env(Serial());
    int code = -1;
    ASSERT_EQ(env.StartConverter(0, &code), 0);
    env.host = env.MakePeer("PHOST", "host.rules");
    ASSERT_EQ(env.host->Open(), 0);
    ASSERT_TRUE(WaitUntil([&] { return QXSCommGetStatus(QXSConvLink(1)) == 3; }, kWaitMs));
    std::thread sender([&] { env.host->Send(0x8101, {}); });
    ASSERT_TRUE(WaitUntil(
        [&] {
            return PaneHas(env.capture, 1, {"RECEIVE : ", "S1F1"});
        },
        kWaitMs));
    QXSConvStop(0, env.attributes);
    EXPECT_EQ(QXSConvWaitClosed(30000), 0);
    sender.join();
    // The closing thread separated the selected HSMS link before closing it.
    EXPECT_TRUE(PaneHas(env.capture, 1, {"HSMS Separated"}));
}

// A print callback that holds every caller until opened: a display that
// cannot keep up. The relay must not wait for it before it forwards.
struct PrintGate {
    static inline std::mutex mu;
    static inline std::condition_variable cv;
    static inline bool open = true;
    static void Print(int flags, const char* text) {
        {
            std::unique_lock lock(mu);
            cv.wait(lock, [] { return open; });
        }
        PaneCapture::Print(flags, text);
    }
    static void Set(bool value) {
        {
            std::lock_guard lock(mu);
            open = value;
        }
        cv.notify_all();
    }
};

TEST(Relay, ForwardsBeforeItsLinesAreShown) {
    RelayEnvironment env(RelaySetup{});
    int code = -1;
    ASSERT_EQ(env.StartConverter(0, &code), 0);
    ASSERT_TRUE(env.ConnectPeers());
    // The selection's line comes from link 1's receive thread: let it through first.
    ASSERT_TRUE(
        WaitUntil([&] { return PaneHas(env.capture, 1, {"CONTROL : Selected"}); }, kWaitMs));
    PrintGate::Set(false);
    conv::Output().print.store(&PrintGate::Print);
    std::thread sender([&] { env.host->Send(0x8101, {}); });
    const bool forwarded = env.equipment->WaitFor(
        [](const sim::Received& r) { return r.req == 0 && r.sf == 0x8101; }, kWaitMs);
    PrintGate::Set(true);
    sender.join();
    conv::Output().print.store(&PaneCapture::Print);
    EXPECT_TRUE(forwarded) << "the primary waited for its pane line";
    EXPECT_TRUE(WaitUntil(
        [&] {
            return PaneHas(env.capture, 1, {"SEND    : ", "S1F2"});
        },
        kWaitMs));
}

// Time stamp (HHMMSS.mmm as a number) of a record line, or -1 for other lines.
double LineTime(const std::string& line) {
    if (line.size() < 24 || line[1] != ' ' || line[8] != '.') return -1;
    return std::stod(line.substr(2, 10));
}

// Each pane shows a message when its link received or sent it: the primary a
// link sent comes before the reply it received, and the times never go back.
TEST(Relay, PanesKeepTheLinksOrderAndTimesInABurst) {
    RelayEnvironment env(RelaySetup{});
    int code = -1;
    ASSERT_EQ(env.StartConverter(kConvListDisplay, &code), 0);
    ASSERT_TRUE(env.ConnectPeers());
    constexpr int kMessages = 300;
    std::vector<std::uint32_t> xids;
    for (int i = 0; i < kMessages; ++i) {
        const auto xid = env.host->Send(0x8101, {});
        ASSERT_GE(xid, 0);
        xids.push_back(static_cast<std::uint32_t>(xid));
    }
    ASSERT_TRUE(env.host->WaitFor(
        [&](const sim::Received& r) { return IsSf(r, 0x0102, xids.back()); }, kWaitMs));
    // The last reply's SEND line on the HSMS pane ends the burst's lines.
    char last[32];
    std::snprintf(last, sizeof last, "XID:0x%04x.%04x", static_cast<unsigned>(xids.back() >> 16),
                  static_cast<unsigned>(xids.back() & 0xFFFF));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return PaneHas(env.capture, 1, {"SEND    : ", "S1F2", last});
        },
        kWaitMs));

    struct PaneOrder {
        int pane;
        const char* first;   // the primary's line on this pane
        const char* second;  // the reply's line
    };
    for (const PaneOrder& p :
         {PaneOrder{0, "SEND    : ", "RECEIVE : "}, PaneOrder{1, "RECEIVE : ", "SEND    : "}}) {
        SCOPED_TRACE(p.pane);
        const auto lines = env.capture.Pane(p.pane);
        std::map<std::string, std::size_t> primaryAt;
        double previous = 0;
        int replies = 0;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string& line = lines[i];
            const double t = LineTime(line);
            if (t >= 0) {
                EXPECT_GE(t, previous) << "line " << i << ": " << line;
                previous = t;
            }
            const auto at = line.find("XID:");
            if (at == std::string::npos) continue;
            const std::string xid = line.substr(at, 15);
            if (line.find(p.first) != std::string::npos && line.find(" S1F1 ") != std::string::npos)
                primaryAt[xid] = i;
            if (line.find(p.second) != std::string::npos &&
                line.find(" S1F2 ") != std::string::npos) {
                ++replies;
                EXPECT_TRUE(primaryAt.count(xid) == 1) << "reply before its primary: " << line;
            }
        }
        EXPECT_EQ(replies, kMessages);
    }
}

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// Accepts connections on a loopback port and closes each at once, noting when.
class RefusingListener {
  public:
    // Listens on a loopback port the system chooses.
    RefusingListener() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && ::listen(fd_, 4) == 0 &&
              ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
        port_ = ntohs(addr.sin_port);
    }
    ~RefusingListener() { ::close(fd_); }
    bool Ok() const { return ok_; }
    int Port() const { return port_; }
    // Accepts until `count` connections came or the deadline passed.
    std::vector<std::chrono::steady_clock::time_point> Accept(std::size_t count, int timeout_ms) {
        std::vector<std::chrono::steady_clock::time_point> times;
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (times.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) continue;
            times.push_back(std::chrono::steady_clock::now());
            ::close(c);
        }
        return times;
    }

  private:
    int fd_ = -1;
    int port_ = 0;
    bool ok_ = false;
};

TEST(AutoConnect, ConnectRequestsSpacedByT5) {
    RelaySetup setup;
    setup.path = Secs1Path::kPty;
    setup.secsSecsmode = "0x00000000";
    setup.hsmsSecsmode = "0x00010051";  // active equipment, attempts spaced by T5
    setup.extraHsms = "HOST = 127.0.0.1\nT5 = 3\n";
    RelayEnvironment env(setup);
    RefusingListener listener;
    ASSERT_TRUE(listener.Ok());
    env.UseHsmsPort(listener.Port());
    int code = -1;
    ASSERT_EQ(env.StartConverter(0, &code), 0);
    EXPECT_EQ(env.attributes[1], kConvAttrEquipment | kConvAttrActive);
    const auto times = listener.Accept(2, 20000);
    ASSERT_EQ(times.size(), 2u);
    // Seconds are whole on the converter's clock: at least T5 - 1 between attempts.
    EXPECT_GE(times[1] - times[0], std::chrono::seconds(2));
    EXPECT_TRUE(PaneHas(env.capture, 1, {"Auto connect thread (1) START"}));
    env.StopConverter();
    EXPECT_TRUE(PaneHas(env.capture, 1, {"Auto connect thread (1) STOP"}));
}

// The next Select.req the converter's active link sends, its arrival time.
struct SelectSeen {
    PeerFrame frame;
    std::chrono::steady_clock::time_point at;
};
std::optional<SelectSeen> NextSelect(HsmsPeer& host, int timeout_ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (std::chrono::steady_clock::now() < end) {
        const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              end - std::chrono::steady_clock::now())
                                              .count());
        auto frame = host.Expect(std::max(left, 1));
        if (!frame) return std::nullopt;
        if (frame->head.SType() == 1) return SelectSeen{*frame, std::chrono::steady_clock::now()};
    }
    return std::nullopt;
}

RelaySetup ActiveMultiSession(const char* devids) {
    RelaySetup setup = Serial();
    setup.hsmsSecsmode = "0x00008051";  // HSMS-GS equipment, active
    setup.hsmsDevid = devids;
    setup.extraHsms = "HOST = 127.0.0.1\n";
    return setup;
}

// HSMS-GS: one connection, then each configured device is selected in the
// order of DEVID; a device seen not connected on the pass before is selected
// as soon as the pass finds it connected.
TEST(AutoConnect, MultiSessionSelectsEveryDevice) {
    RelayEnvironment env(ActiveMultiSession("1,2"));
    HsmsPeer host;
    ASSERT_NO_FATAL_FAILURE(StartConnectingTo(env, host));
    for (const int device : {1, 2}) {
        SCOPED_TRACE(device);
        const auto req = NextSelect(host, kWaitMs);
        ASSERT_TRUE(req.has_value());
        EXPECT_EQ(req->frame.head.DeviceId(), device);
        const SecsHeader& head = req->frame.head;
        ASSERT_TRUE(host.Send(ControlHead(2, head.device, head.SystemBytes())));
    }
    EXPECT_TRUE(WaitUntil(
        [] {
            return QXSCommGetDevStatus(QXSConvLink(1), 1) == 3 &&
                   QXSCommGetDevStatus(QXSConvLink(1), 2) == 3;
        },
        kWaitMs));
    EXPECT_TRUE(WaitUntil([&] { return PaneHas(env.capture, 1, {"HSMS Selected"}); }, kWaitMs));
}

// HSMS-GS: a device whose selection is refused is selected again on the next
// pass (it was not connected on the one before); once it has stayed connected
// for a pass, the next try waits until 2 x T5 seconds have passed.
TEST(AutoConnect, MultiSessionRetriesARefusedSelectAfterTwiceT5) {
    RelayEnvironment env(ActiveMultiSession("1"));
    HsmsPeer host;
    ASSERT_NO_FATAL_FAILURE(StartConnectingTo(env, host));
    std::vector<std::chrono::steady_clock::time_point> at;
    for (int n = 0; n < 3; ++n) {
        SCOPED_TRACE(n);
        const auto req = NextSelect(host, 15000);
        ASSERT_TRUE(req.has_value());
        at.push_back(req->at);
        const SecsHeader& head = req->frame.head;
        // Select.rsp "not ready": the device stays connected, not selected.
        ASSERT_TRUE(host.Send(ControlHead(2, head.device, head.SystemBytes(), 0, 2)));
    }
    // T5 is 1 s; whole seconds on the converter's clock: more than 2 s after
    // the deadline was set, which is a pass after the second try.
    EXPECT_GE(at[2] - at[1], std::chrono::milliseconds(1500));
    // The second try comes a pass after the first; the third waits for the deadline.
    EXPECT_LT(at[1] - at[0], at[2] - at[1]);
}

}  // namespace
}  // namespace qx::test
