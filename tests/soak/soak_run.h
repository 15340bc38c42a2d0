// The soak set-up: the converter in this process between an HSMS host and a
// SECS-I-over-TCP equipment, each joined to it through a fault proxy, and the
// faults that the run injects.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>

#include "tests/soak/fault_proxy.h"
#include "tests/soak/soak_options.h"
#include "tests/soak/soak_peer.h"

namespace qx::soak {

enum class Fault : int {
    kHsmsCut,         // the HSMS connection is cut under both sides
    kHsmsSeparate,    // the host separates and comes back
    kSecsCorrupt,     // a bit flips on the SECS-I line
    kSecsDrop,        // characters are lost on the SECS-I line
    kPeerMute,        // a peer stops answering for longer than T3
    kPeerLate,        // a peer answers late, within and past T3
    kConverterQueue,  // the SECS-I line stalls while the host bursts: converter queue fills
    kPeerQueue,       // the host's callback stalls while the equipment bursts
    kCount
};
inline constexpr int kFaultKinds = static_cast<int>(Fault::kCount);
const char* FaultName(Fault f);

inline constexpr int kPeerT3 = 3;       // seconds
inline constexpr int kConverterT3 = 4;  // at least the peers' T3
inline constexpr std::size_t kMaxSize = 65536;

// Starts and stops the converter once on a pseudo-terminal and a passive HSMS
// port, so that what it keeps for the life of the process (its two blocks) is
// in place before a baseline is read. True when both went well.
bool PrimeConverter();

class SoakRun {
  public:
    explicit SoakRun(const SoakOptions& options);
    ~SoakRun();
    SoakRun(const SoakRun&) = delete;
    SoakRun& operator=(const SoakRun&) = delete;

    // Starts the converter and both peers and waits until every link is up.
    bool Start(std::string* why);
    void StartTraffic();
    // Stops sending, waits until every primary is settled and every link is up.
    bool Quiesce(std::string* why);
    void Inject(Fault f);
    // The burst phase: the host writes far faster than the SECS-I line carries
    // (past the converter's queues), the equipment bursts back, and a storm of
    // Linktest.req hits the converter's HSMS side. True once the bursts are
    // sent and every Linktest.req is answered.
    bool Burst(std::string* why);
    // Stops the converter and waits for its closing thread; false on a hang.
    bool StopConverter();
    void ClosePeers();

    SoakPeer& host() { return *host_; }
    SoakPeer& equipment() { return *equipment_; }
    [[nodiscard]] std::array<std::uint64_t, kFaultKinds> Injected() const { return injected_; }
    [[nodiscard]] ProxyStats SecsProxy() const;
    [[nodiscard]] ProxyStats HsmsProxy() const;
    // Lines of the converter: all, and its send errors ("メッセージ送信エラー").
    static std::uint64_t ConverterLines();
    static std::uint64_t ConverterSendErrors();

    // The converter's print callback: counts lines and send errors.
    static void Print(int flags, const char* text);

  private:
    SoakOptions options_;
    std::filesystem::path dir_;
    std::string ini_;
    std::unique_ptr<FaultProxy> secsProxy_;
    std::unique_ptr<FaultProxy> hsmsProxy_;
    std::unique_ptr<SoakPeer> host_;
    std::unique_ptr<SoakPeer> equipment_;
    bool converterRunning_ = false;
    int attributes_[2] = {0, 0};
    std::mt19937 rng_;
    std::array<std::uint64_t, kFaultKinds> injected_{};
};

}  // namespace qx::soak
