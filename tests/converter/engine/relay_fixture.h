// End-to-end fixture: the converter in this process between two simulated
// peers on the same library: an HSMS host (active) and a SECS-I equipment on
// SECS-I over TCP or on a pseudo-terminal. Timers are short; the converter's
// passive links listen on ports the system chooses, read back once listening.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/pane_capture/pane_capture.h"
#include "tools/secs_sim/core/sim_peer.h"

namespace qx::test {

enum class Secs1Path { kTcp, kPty };

struct RelaySetup {
    Secs1Path path = Secs1Path::kTcp;
    std::string secsSecsmode = "0x00000002";  // converter link 0 (kTcp: passive over TCP)
    std::string hsmsSecsmode = "0x00000011";  // converter link 1: HSMS-SS equipment, passive
    std::string secsDevid = "1";
    std::string hsmsDevid = "1";
    std::string extraHsms;  // more lines for the converter's [HSMS] section
    std::string extraSecs;  // more lines for the converter's [SECS] section
};

// Copies bytes between two pseudo-terminal masters until stopped.
class PtyBridge {
  public:
    PtyBridge();
    ~PtyBridge();
    bool Ok() const { return ok_; }
    std::string PathA() const { return pathA_; }
    std::string PathB() const { return pathB_; }

  private:
    struct Pair;
    std::unique_ptr<Pair> a_, b_;
    std::string pathA_, pathB_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread pump_;
};

class RelayEnvironment {
  public:
    explicit RelayEnvironment(const RelaySetup& setup);
    ~RelayEnvironment();

    std::string Dir() const { return dir_.string(); }
    std::string ConverterIni() const { return (dir_ / "conv.ini").string(); }
    std::string PeerIni() const { return (dir_ / "peer.ini").string(); }
    // The port a passive link of the started converter listens on (0 when it
    // did not listen in time); for an active HSMS link the one given below.
    int HsmsPort();
    int SecsPort();
    // An active HSMS link connects to this port (a listener the test made).
    void UseHsmsPort(int port);
    // An active SECS-I link over TCP connects to this port.
    void UseSecsPort(int port);

    // Starts the converter; returns its result and start code.
    int StartConverter(int options, int* code);
    void StopConverter();

    std::unique_ptr<sim::SimPeer> MakePeer(const std::string& section, const std::string& rules);
    // Opens the host and the equipment and waits until both links are ready.
    bool ConnectPeers();

    PaneCapture capture;
    std::unique_ptr<sim::SimPeer> host;
    std::unique_ptr<sim::SimPeer> equipment;
    int attributes[2] = {0, 0};

  private:
    static constexpr int kListenWaitMs = 10000;
    void WriteConverterIni() const;
    void WritePeerIni();
    int ListenPort(int link);

    RelaySetup setup_;
    std::filesystem::path dir_;
    int hsmsPort_ = 0;
    int secsPort_ = 0;
    int secsGivenPort_ = 0;  // PORT of the [SECS] section; 0: the system chooses
    bool started_ = false;
    std::unique_ptr<PtyBridge> bridge_;
};

// Waits until pred() holds, at most timeout_ms.
bool WaitUntil(const std::function<bool()>& pred, int timeout_ms);

// True when some line of the pane contains every one of the parts.
bool PaneHas(const PaneCapture& capture, int pane, std::initializer_list<const char*> parts);

}  // namespace qx::test
