/*
 * Runs the converter inside this process with two passive links, a SECS-I-over-TCP side and an
 * HSMS side, each reached through a FaultProxy, and joins an equipment peer and a host peer to
 * those proxies. Callers go Start, then StartTraffic, with Inject, Quiesce and Burst in between,
 * and finish with ClosePeers and StopConverter; the destructor does the same if they did not. The
 * converter's Print callback feeds two process-wide atomic counters shared by PrimeConverter and
 * every SoakRun. The rng_ seeded from the options picks each fault's direction and target peer.
 */
#include "tests/soak/soak_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "converter/core/qxsconv.h"
#include "tests/support/comm_pair/comm_pair.h"
#include "tests/support/secs1_peer/pty_pair.h"
#include "tests/support/wait/wait.h"

namespace qx::soak {
namespace {

// Never reset, so the totals include lines printed during PrimeConverter and any earlier run in
// the process; atomic because Print is called from the converter's side.
std::atomic<std::uint64_t> g_lines{0};
std::atomic<std::uint64_t> g_sendErrors{0};

// Short timers with margins for a loaded machine. T1 ms, the others seconds.
const char* const kTimers =
    "INTER0=10\nINTER1=50\nINTER2=10\nINTER3=60\nT1=500\nT2=1\nT4=2\nT5=1\nT6=3\nT7=10\n"
    "T8=3\nXRETRY=3\nLINKINT=0\nTRCTSIZE=2000000\n";

// The port a passive converter link listens on once it listens; 0 when it did
// not within ten seconds.
int ListenPort(int link) {
    // Start reads index 0 as the converter's SECS link and index 1 as its HSMS link; the port
    // stays 0 if the poll times out.
    int port = 0;
    (void)test::PollUntil(
        [&] {
            // lport is reloaded on every poll because the converter sets it once its link listens.
            port = QXSConvLink(link)->lport.load();
            return port != 0;
        },
        std::chrono::seconds(10));
    return port;
}

}  // namespace

// kCount and any value outside the enum fall through to "?".
const char* FaultName(Fault f) {
    switch (f) {
        case Fault::kHsmsCut:
            return "HSMS connection cut";
        case Fault::kHsmsSeparate:
            return "HSMS separate and reconnect";
        case Fault::kSecsCorrupt:
            return "SECS-I character corrupted";
        case Fault::kSecsDrop:
            return "SECS-I characters dropped";
        case Fault::kPeerMute:
            return "peer stops answering (T3)";
        case Fault::kPeerLate:
            return "peer answers late";
        case Fault::kConverterQueue:
            return "converter receive queue fills";
        case Fault::kPeerQueue:
            return "host callback stalls";
        case Fault::kCount:
            break;
    }
    return "?";
}

bool PrimeConverter() {
    // The SECS side needs a real device path, so a pseudo-terminal's slave end is used; mkdtemp
    // replaces the XXXXXX in place through data(), so pattern becomes the directory's name.
    auto pty = qx::test::PtyPair::Open();
    std::string pattern = (std::filesystem::temp_directory_path() / "qxsoakXXXXXX").string();
    if (!pty || ::mkdtemp(pattern.data()) == nullptr) return false;
    const std::string ini = pattern + "/prime.ini";
    // The temporary ofstream is destroyed at the end of the statement, flushing and closing the
    // file before QXSConvStart reads it; HSMS PORT=0 lets the system choose a port.
    std::ofstream(ini) << "[SECSCOMMON]\nTRCDIR=" << pattern << "\nQUEDIR=" << pattern << "\n"
                       << kTimers << "[SECS]\nSECSMODE=0\nDEVID=1\nSDEVICE=" << pty->slave_path()
                       << "\n[HSMS]\nSECSMODE=0x11\nDEVID=1\nPORT=0\n";
    int code = 0;
    int attributes[2] = {0, 0};
    // The same file serves both sides; the section names pick each side's settings.
    const int rc = QXSConvStart(0, &code, ini.c_str(), ini.c_str(), "SECS", "HSMS", attributes,
                                &SoakRun::Print);
    bool ok = rc >= 0;
    if (ok) {
        // Stopped only when the start succeeded; a failed or hung close makes the priming report
        // false.
        QXSConvStop(0, attributes);
        ok = QXSConvWaitClosed(30000) >= 0;
    }
    std::error_code ignored;
    // The scratch directory is removed whether or not the converter started, and removal errors
    // are ignored.
    std::filesystem::remove_all(pattern, ignored);
    return ok;
}

// A failed mkdtemp leaves dir_ empty, which Start reports as its first check.
SoakRun::SoakRun(const SoakOptions& options) : options_(options), rng_(options.seed) {
    std::string pattern = (std::filesystem::temp_directory_path() / "qxsoakXXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) dir_ = pattern;
}

SoakRun::~SoakRun() {
    // Peers are closed before the converter stops, and the proxies are destroyed with the members
    // after this body runs.
    ClosePeers();
    if (converterRunning_) (void)StopConverter();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
}

// Each failure returns false with why set and leaves whatever was started for the destructor;
// converterRunning_ is set right after a successful start so a later failure still stops the
// converter.
bool SoakRun::Start(std::string* why) {
    if (dir_.empty()) {
        *why = "no scratch directory";
        return false;
    }
    const std::string d = dir_.string();
    // Appended to each peer section so the peers use kPeerT3 (3 s), while the converter's common
    // section carries kConverterT3 (4 s).
    const std::string t3 = "T3=" + std::to_string(kPeerT3) + "\n";
    const std::string common = "[SECSCOMMON]\nTRCDIR=" + d + "\nQUEDIR=" + d + "\n" + kTimers +
                               "T3=" + std::to_string(kConverterT3) + "\n";
    // The converter's links listen on ports the system chooses; the proxies
    // forward to those, and the peers connect to the proxies.
    const std::string converterIni = d + "/soak.ini";
    // Both converter links use PORT=0, so their real ports are only known after start and are read
    // back through ListenPort; QUEREC=32 sets the HSMS queue size the burst phase overruns.
    std::ofstream(converterIni) << common << "[SECS]\nSECSMODE=0x00000002\nDEVID=1\nPORT=0\n"
                                << "[HSMS]\nSECSMODE=0x00000011\nDEVID=1\nPORT=0\nQUEREC=32\n";

    int code = 0;
    const int rc = QXSConvStart(0, &code, converterIni.c_str(), converterIni.c_str(), "SECS",
                                "HSMS", attributes_, &SoakRun::Print);
    if (rc < 0) {
        *why = "converter start failed: " + std::to_string(rc) + " code " + std::to_string(code);
        return false;
    }
    converterRunning_ = true;

    // Each call may wait up to ten seconds.
    const int convSecs = ListenPort(0);
    const int convHsms = ListenPort(1);
    if (convSecs == 0 || convHsms == 0) {
        *why = "the converter's links did not listen";
        return false;
    }
    // Each proxy forwards to one converter port and listens on a port of its own, which peers.ini
    // then names.
    secsProxy_ = std::make_unique<FaultProxy>(convSecs);
    hsmsProxy_ = std::make_unique<FaultProxy>(convHsms);
    if (!secsProxy_->ok() || !hsmsProxy_->ok()) {
        *why = "proxies did not start";
        return false;
    }
    ini_ = d + "/peers.ini";
    // Written only after the proxies exist, because it needs their ports: the equipment connects
    // through the SECS proxy and the host through the HSMS proxy.
    std::ofstream(ini_) << common << "[EQUIPMENT]\nSECSMODE=0x00000072\nHOST=127.0.0.1\nPORT="
                        << secsProxy_->port() << "\nDEVID=1\nSRCID0=0x0022\nTRCTOUT=0\n"
                        << t3 << "[HOST]\nSECSMODE=0x00000041\nHOST=127.0.0.1\nPORT="
                        << hsmsProxy_->port() << "\nDEVID=1\nSRCID0=0x0011\nTRCTOUT=0\n"
                        << t3;

    PeerConfig eq;
    eq.name = "equipment";
    eq.ini = ini_;
    eq.section = "EQUIPMENT";
    eq.srcid = 0x22;
    eq.maxSize = kMaxSize;
    eq.t3Seconds = kPeerT3;
    eq.rate = options_.rate;
    eq.window = options_.window;
    // Distinct seeds per peer derived from one option, e.g. seed 5 gives 11 for the equipment and
    // 12 for the host.
    eq.seed = options_.seed * 2 + 1;
    eq.verbose = options_.verbose;
    eq.strict = options_.strict;
    // The host copies every equipment setting, then overrides name, section, srcid, seed and
    // keepSelected.
    PeerConfig host = eq;
    host.name = "host";
    host.section = "HOST";
    host.srcid = 0x11;
    host.keepSelected = true;
    host.seed = options_.seed * 2 + 2;
    equipment_ = std::make_unique<SoakPeer>(eq);
    host_ = std::make_unique<SoakPeer>(host);
    if (const int e = equipment_->Open(); e < 0) {
        *why = "equipment open failed: " + std::to_string(e);
        return false;
    }
    if (const int h = host_->Open(); h < 0) {
        *why = "host open failed: " + std::to_string(h);
        return false;
    }
    // The host is waited for first; each wait is up to 20000 ms.
    if (!host_->WaitSelected(milliseconds(20000)) ||
        !equipment_->WaitSelected(milliseconds(20000))) {
        *why = "links did not come up";
        return false;
    }
    return true;
}

void SoakRun::StartTraffic() {
    host_->StartSending();
    equipment_->StartSending();
}

bool SoakRun::Quiesce(std::string* why) {
    host_->StopSending();
    equipment_->StopSending();
    // Longest settling: a late reply past T3 plus the converter's own T3.
    const milliseconds limit((kPeerT3 + kConverterT3) * 1000 * 3 + 10000);
    if (!host_->Drain(limit) || !equipment_->Drain(limit)) {
        *why = "primaries still pending after the drain";
        return false;
    }
    // The host must be selected again and the converter's HSMS link (index 1) must report status
    // 3.
    if (!host_->WaitSelected(milliseconds(20000)) || QXSCommGetStatus(QXSConvLink(1)) != 3) {
        *why = "HSMS link did not come back";
        return false;
    }
    return true;
}

void SoakRun::Inject(Fault f) {
    // Counted before the fault is applied, so Injected reflects the kind even when the switch does
    // nothing.
    ++injected_[static_cast<int>(f)];
    if (options_.verbose) {
        std::printf(
            "[fault] %lld %s\n",
            static_cast<long long>(
                std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count()),
            FaultName(f));
        std::fflush(stdout);
    }
    std::uniform_int_distribution<int> coin(0, 1);
    // Draws from rng_ only when called, so faults that need no direction leave the stream
    // untouched.
    const auto dir = [&] { return coin(rng_) != 0 ? Direction::kToTarget : Direction::kToClient; };
    // One coin is drawn for every fault, though only the mute and late faults use the chosen peer.
    SoakPeer& peer = coin(rng_) != 0 ? *host_ : *equipment_;
    switch (f) {
        case Fault::kHsmsCut:
            hsmsProxy_->CutAll();
            break;
        case Fault::kHsmsSeparate:
            host_->Separate(milliseconds(700));
            break;
        case Fault::kSecsCorrupt:
            secsProxy_->CorruptNext(dir());
            break;
        case Fault::kSecsDrop:
            secsProxy_->DropNext(dir(), std::uniform_int_distribution<int>(1, 3)(rng_));
            break;
        case Fault::kPeerMute:
            // 3 * 1000 + 1500 = 4500 ms, longer than the peers' 3 s T3 so the sender's T3 expires.
            peer.Mute(milliseconds(kPeerT3 * 1000 + 1500));
            break;
        case Fault::kPeerLate:
            peer.AnswerLate(4);
            break;
        case Fault::kConverterQueue:
            // The SECS line stalls for 3000 ms while the host sends 80 primaries, filling the
            // converter's queue toward the equipment.
            secsProxy_->Pause(milliseconds(3000));
            host_->Burst(80);
            break;
        case Fault::kPeerQueue:
            // The host's callback is held 2500 ms while the equipment sends 80 primaries toward
            // it.
            host_->HoldCallback(milliseconds(2500));
            equipment_->Burst(80);
            break;
        case Fault::kCount:
            break;
    }
}

bool SoakRun::Burst(std::string* why) {
    constexpr std::size_t kHostBurst = 200;  // the converter's HSMS queues hold 32
    constexpr int kLinktests = 1000;
    const milliseconds limit(60000);
    // 200 from the host, 200 / 4 = 50 from the equipment, and 1000 Linktest.req, each wait bounded
    // to 60000 ms.
    host_->Burst(kHostBurst);
    equipment_->Burst(kHostBurst / 4);
    hsmsProxy_->StormLinktests(kLinktests);
    if (!host_->WaitBurstSent(limit) || !equipment_->WaitBurstSent(limit)) {
        *why = "bursts not sent";
        return false;
    }
    if (!hsmsProxy_->WaitStormAnswered(limit)) {
        // The reported counts come from the proxy, which sends the storm and counts the answers.
        const ProxyStats s = hsmsProxy_->Stats();
        *why = "Linktest.req answered " + std::to_string(s.linktestsAnswered) + " of " +
               std::to_string(s.linktestsSent);
        return false;
    }
    return true;
}

bool SoakRun::StopConverter() {
    if (!converterRunning_) return true;
    // Cleared before stopping, so a second call or the destructor returns true without stopping
    // again, even when this close failed.
    converterRunning_ = false;
    QXSConvStop(0, attributes_);
    return QXSConvWaitClosed(30000) >= 0;
}

void SoakRun::ClosePeers() {
    if (host_) host_->Close();
    if (equipment_) equipment_->Close();
}

ProxyStats SoakRun::SecsProxy() const {
    // A default ProxyStats is returned before Start has created the proxy or when it failed first.
    return secsProxy_ ? secsProxy_->Stats() : ProxyStats{};
}

ProxyStats SoakRun::HsmsProxy() const {
    return hsmsProxy_ ? hsmsProxy_->Stats() : ProxyStats{};
}

std::uint64_t SoakRun::ConverterLines() {
    return g_lines.load();
}

std::uint64_t SoakRun::ConverterSendErrors() {
    return g_sendErrors.load();
}

void SoakRun::Print(int /*flags*/, const char* text) {
    // Every call counts, null text included; only non-null text is searched for the send-error
    // phrase.
    g_lines.fetch_add(1);
    if (text != nullptr && std::strstr(text, "メッセージ送信エラー") != nullptr) {
        g_sendErrors.fetch_add(1);
    }
}

}  // namespace qx::soak
