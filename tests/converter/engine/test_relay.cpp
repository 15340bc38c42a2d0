// The converter between a simulated HSMS host and a simulated SECS-I
// equipment, all on the project's own library in this process.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "comm/api/qxscomm.h"
#include "converter/core/qxsconv.h"
#include "relay_fixture.h"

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
    EXPECT_TRUE(PaneHas(env.capture, 1, {"SEND    : ERROR  [-8.", "SECS-1 illegal check sum"}));
}

TEST(Relay, DeviceIdNotConfiguredOnTargetLink) {
    RelaySetup setup = Serial();
    setup.secsDevid = "1,2";  // device 2 exists on the SECS-I side only
    RelayEnvironment env(setup);
    int code = -1;
    ASSERT_EQ(env.StartConverter(0, &code), 0);
    ASSERT_TRUE(env.ConnectPeers());
    ASSERT_GE(env.equipment->Send(0x8101, {}, 2), 0);
    ASSERT_TRUE(WaitUntil([&] { return PaneHas(env.capture, 1, {"No such device ID"}); }, kWaitMs));
    EXPECT_TRUE(PaneHas(env.capture, 1, {"メッセージ送信エラー (-19)"}));
    // The head line under the error shows the message with its own length.
    const std::string blanks(24, ' ');
    EXPECT_TRUE(PaneHas(env.capture, 1, {(blanks + "LEN:   0 DEV:0x0002 W S1F1").c_str()}));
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
    EXPECT_FALSE(QXSConvLink(0)->IsOpen());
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

}  // namespace
}  // namespace qx::test

namespace qx::test {
namespace {

// Accepts connections on a loopback port and closes each at once, noting when.
class RefusingListener {
  public:
    explicit RefusingListener(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int on = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              ::listen(fd_, 4) == 0;
    }
    ~RefusingListener() { ::close(fd_); }
    bool Ok() const { return ok_; }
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
    bool ok_ = false;
};

TEST(AutoConnect, ConnectRequestsSpacedByT5) {
    RelaySetup setup;
    setup.path = Secs1Path::kPty;
    setup.secsSecsmode = "0x00000000";
    setup.hsmsSecsmode = "0x00010051";  // active equipment, attempts spaced by T5
    setup.extraHsms = "HOST = 127.0.0.1\nT5 = 3\n";
    RelayEnvironment env(setup);
    RefusingListener listener(env.HsmsPort());
    ASSERT_TRUE(listener.Ok());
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

}  // namespace
}  // namespace qx::test
