/*
 * Builds the end-to-end environment in a fresh temporary directory: the converter's ini, the
 * peers' ini and the rule files the simulated peers answer with. On the pseudo-terminal path it
 * also runs a thread that copies bytes between two pty masters, so the converter's SECS-I link and
 * the equipment peer each use one slave. The converter ini is rewritten whenever the test names a
 * port. The peer ini is written only when a peer is made, after the converter has started, because
 * it needs the ports the passive links really listen on, read back through lport.
 */
#include "relay_fixture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>

#include "comm/block/acb.h"
#include "converter/core/qxsconv.h"
#include "tests/support/wait/wait.h"

namespace qx::test {
namespace {

// Converter and peer timers: short, with generous margins for a loaded machine.
const char* const kCommon =
    "INTER0 = 20\nINTER1 = 100\nINTER2 = 20\nINTER3 = 60\nT1 = 500\nT2 = 3\nT3 = 10\n"
    "T4 = 10\nT5 = 1\nT6 = 3\nT7 = 10\nT8 = 3\nXRETRY = 1\nTRCTOUT = 0x0002\n";

// The S1F2 body encodes to 11 bytes: a list header (2), then "EQ" as 2 header bytes plus 2 data
// bytes, then "1.0" as 2 plus 3. The relay test checks this size.
const char* const kEquipmentRules =
    "S1F1 -> S1F2\n<L[2]\n<A \"EQ\">\n<A \"1.0\">\n>\n\n"
    "S1F3 -> S1F4 echo\n\n";
const char* const kHostRules = "S5F1 -> S5F2\n<B[1] 0x00>\n\n";

// The temporary stream is closed at the end of the statement, so the file is complete before
// anything reads it. A failed open is not reported.
void Write(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path) << text;
}

}  // namespace

// Holds one openpty pair; -1 marks a descriptor that was never opened, and only opened ones are
// closed.
struct PtyBridge::Pair {
    int master = -1;
    int slave = -1;
    ~Pair() {
        if (master >= 0) ::close(master);
        if (slave >= 0) ::close(slave);
    }
};

// Raw mode turns off echo and line handling, so frames pass unchanged. If either openpty fails,
// the constructor returns with Ok() false and no thread is started. The name buffer is reused,
// which is why pathA_ is copied before the second call.
PtyBridge::PtyBridge() : a_(std::make_unique<Pair>()), b_(std::make_unique<Pair>()) {
    char name[256];
    termios raw{};
    cfmakeraw(&raw);
    if (::openpty(&a_->master, &a_->slave, name, &raw, nullptr) != 0) return;
    pathA_ = name;
    if (::openpty(&b_->master, &b_->slave, name, &raw, nullptr) != 0) return;
    pathB_ = name;
    ok_ = true;
    pump_ = std::thread([this] {
        pollfd fds[2] = {{a_->master, POLLIN, 0}, {b_->master, POLLIN, 0}};
        char buf[512];
        while (!stop_.load()) {
            // The 50 ms poll limit lets the loop see stop_, so the destructor's join returns
            // promptly.
            if (::poll(fds, 2, 50) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN)) continue;
                const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                // What one slave writes comes out of the other slave.
                if (n > 0) (void)!::write(fds[1 - i].fd, buf, static_cast<std::size_t>(n));
            }
        }
    });
}

// The thread is joined here, before the members a_ and b_ are destroyed, so it never reads a
// closed descriptor.
PtyBridge::~PtyBridge() {
    stop_.store(true);
    if (pump_.joinable()) pump_.join();
}

RelayEnvironment::RelayEnvironment(const RelaySetup& setup) : setup_(setup) {
    char tmpl[] = "/tmp/conv-e2e-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    // The bridge must exist before WriteConverterIni, which writes the converter's SDEVICE from
    // PathA.
    if (setup.path == Secs1Path::kPty) bridge_ = std::make_unique<PtyBridge>();
    WriteConverterIni();
    std::filesystem::create_directories(dir_ / "peer");
    Write(dir_ / "equipment.rules", kEquipmentRules);
    Write(dir_ / "host.rules", kHostRules);
}

void RelayEnvironment::UseHsmsPort(int port) {
    hsmsPort_ = port;
    WriteConverterIni();
}

void RelayEnvironment::UseSecsPort(int port) {
    secsPort_ = port;
    // With both fields set, SecsPort returns this port at once instead of waiting for a listener.
    secsGivenPort_ = port;
    WriteConverterIni();
}

// A passive link listens on PORT 0, that is on a port the system chooses.
void RelayEnvironment::WriteConverterIni() const {
    std::string secs = "[SECS]\nSECSMODE = " + setup_.secsSecsmode + "\nDEVID = \"" +
                       setup_.secsDevid + "\"\nPORT = " + std::to_string(secsGivenPort_) + "\n" +
                       setup_.extraSecs;
    if (bridge_) secs += "SDEVICE = " + bridge_->PathA() + "\n";
    const std::string common =
        std::string("[SECSCOMMON]\nTRCDIR = ") + dir_.string() + "\n" + kCommon;
    Write(dir_ / "conv.ini", common + secs + "[HSMS]\nSECSMODE = " + setup_.hsmsSecsmode +
                                 "\nDEVID = \"" + setup_.hsmsDevid + "\"\nPORT = " +
                                 std::to_string(hsmsPort_) + "\n" + setup_.extraHsms);
}

// The peers connect to the ports the converter's passive links listen on.
void RelayEnvironment::WritePeerIni() {
    // The equipment uses the other pty end when bridged. Otherwise it uses TCP to SecsPort(),
    // which may wait up to kListenWaitMs for the converter to listen.
    std::string peq = "[PEQ]\nDEVID = \"" + setup_.secsDevid + "\"\nT1 = 500\n";
    if (bridge_) {
        peq += "SECSMODE = 0x00000030\nSDEVICE = " + bridge_->PathB() + "\n";
    } else {
        peq +=
            "SECSMODE = 0x00000072\nHOST = 127.0.0.1\nPORT = " + std::to_string(SecsPort()) + "\n";
    }
    Write(dir_ / "peer.ini", std::string("[SECSCOMMON]\nTRCDIR = ") + (dir_ / "peer").string() +
                                 "\n" + kCommon + peq +
                                 "[PHOST]\nSECSMODE = 0x00000041\nHOST = 127.0.0.1\nPORT = " +
                                 std::to_string(HsmsPort()) + "\nDEVID = \"1,2\"\n");
}

// Returns 0 if the link is not listening within kListenWaitMs. The callers then keep 0 cached, so
// the next call waits again.
int RelayEnvironment::ListenPort(int link) {
    int port = 0;
    (void)WaitUntil(
        [&] {
            port = QXSConvLink(link)->lport.load();
            return port != 0;
        },
        kListenWaitMs);
    return port;
}

int RelayEnvironment::HsmsPort() {
    if (hsmsPort_ == 0) hsmsPort_ = ListenPort(1);
    return hsmsPort_;
}

int RelayEnvironment::SecsPort() {
    if (secsPort_ == 0) secsPort_ = ListenPort(0);
    return secsPort_;
}

RelayEnvironment::~RelayEnvironment() {
    if (::testing::Test::HasFailure()) {
        for (const auto& line : capture.Lines())
            std::cerr << line.pane << "| " << line.text << "\n";
    }
    // The peers are dropped before the converter stops and the directory is removed.
    host.reset();
    equipment.reset();
    StopConverter();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

int RelayEnvironment::StartConverter(int options, int* code) {
    const std::string ini = ConverterIni();
    const int rc = QXSConvStart(options, code, ini.c_str(), ini.c_str(), nullptr, nullptr,
                                attributes, &PaneCapture::Print);
    // started_ is set even when rc reports a failure, so StopConverter still calls QXSConvStop.
    started_ = true;
    return rc;
}

void RelayEnvironment::StopConverter() {
    if (!started_) return;
    started_ = false;
    QXSConvStop(0, attributes);
    QXSConvWaitClosed(30000);
}

std::unique_ptr<sim::SimPeer> RelayEnvironment::MakePeer(const std::string& section,
                                                         const std::string& rules) {
    WritePeerIni();
    std::string error;
    // If the rules fail to load, the peer runs with an empty rule set; the error text is
    // discarded.
    auto set = sim::LoadRules((dir_ / rules).string(), error);
    sim::SimConfig config{PeerIni(), section, set ? *set : sim::RuleSet{}, false};
    return std::make_unique<sim::SimPeer>(std::move(config), nullptr);
}

bool RelayEnvironment::ConnectPeers() {
    host = MakePeer("PHOST", "host.rules");
    equipment = MakePeer("PEQ", "equipment.rules");
    // Because of ||, the equipment is not opened when the host's Open fails.
    if (host->Open() < 0 || equipment->Open() < 0) return false;
    return WaitUntil(
        [&] {
            // All four links must reach state 3: both peers and both converter links.
            return host->LinkState() == 3 && equipment->LinkState() == 3 &&
                   QXSCommGetStatus(QXSConvLink(0)) == 3 && QXSCommGetStatus(QXSConvLink(1)) == 3;
        },
        15000);
}

bool WaitUntil(const std::function<bool()>& pred, int timeout_ms) {
    return PollUntil(pred, std::chrono::milliseconds(timeout_ms));
}

// For example, the parts {"SEND", "S1F2"} match a single line holding both; they do not match when
// the two parts sit on different lines.
bool PaneHas(const PaneCapture& capture, int pane, std::initializer_list<const char*> parts) {
    for (const auto& line : capture.Pane(pane)) {
        bool all = true;
        for (const char* p : parts) all = all && line.find(p) != std::string::npos;
        if (all) return true;
    }
    return false;
}

}  // namespace qx::test
