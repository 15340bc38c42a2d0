// Shared by the converter benchmarks: a scratch copy of the shipped settings
// with free loopback ports, the two peers of the converter (an HSMS host and a
// SECS-I-over-TCP equipment, both connections of the library) and a raw TCP
// ping-pong as the floor of every round trip.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/comm_pair/comm_pair.h"

namespace qx::bench {

using Clock = std::chrono::steady_clock;

inline constexpr int kS1F1W = 0x8101;
inline constexpr int kS1F2 = 0x0102;
inline constexpr int kS1F3W = 0x8103;
inline constexpr int kS1F4 = 0x0104;

double Micros(Clock::duration d);

// Median and 99th percentile of a sample (sorted in place); 0 when empty.
struct Percentiles {
    double p50 = 0;
    double p99 = 0;
};
Percentiles Summarise(std::vector<double>& us);

// A scratch directory, removed with everything in it unless kept.
class ScratchDir {
  public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    std::string Write(const std::string& name, const std::string& text) const;
    void Keep() noexcept { keep_ = true; }

  private:
    std::string path_;
    bool keep_ = false;
};

// The shipped Brevonix.ini and gem.sml copied into a scratch directory with the
// two PORT keys set to free ports; traces as shipped, or the communication
// trace switched off; `overrides` ("KEY=VALUE" lines) replace or add keys of
// [SECSCOMMON]. Also a peer INI for the host and the equipment.
class ShippedSettings {
  public:
    explicit ShippedSettings(bool tracesOff = false,
                             const std::vector<std::string>& overrides = {});
    // Keeps the directory (traces, output) after the run.
    void Keep() { dir_.Keep(); }
    [[nodiscard]] bool ok() const noexcept { return ok_; }
    [[nodiscard]] const std::string& dir() const noexcept { return dir_.path(); }
    [[nodiscard]] const std::string& ConverterIni() const noexcept { return converterIni_; }
    [[nodiscard]] const std::string& PeerIni() const noexcept { return peerIni_; }
    [[nodiscard]] int HsmsPort() const noexcept { return hsmsPort_; }
    [[nodiscard]] int SecsPort() const noexcept { return secsPort_; }

  private:
    ScratchDir dir_;
    std::string converterIni_;
    std::string peerIni_;
    int hsmsPort_ = 0;
    int secsPort_ = 0;
    bool ok_ = false;
};

// True once a socket listens on the loopback or any address at `port`
// (read from /proc/net/tcp, so no connection is made); waits up to limit.
bool WaitListening(int port, std::chrono::milliseconds limit);

// The converter's two peers. The equipment answers every primary with W-bit
// from its receive callback with the primary's body.
struct ConverterPeers {
    test::Peer equipment;
    test::Peer host;
    // Opens the equipment (connects to the converter's SECS-I side) and the host
    // (connects and selects). Returns an empty text or what failed.
    std::string Open(const ShippedSettings& settings);
    // One primary from the host and its reply back; the round trip in
    // microseconds, or a negative value when it failed.
    double RoundTrip(int sf, const std::vector<std::uint8_t>& body);
};

// Context switches of every thread of this process so far (voluntary and
// not): the wake-ups a run costs, read before and after it.
long ContextSwitches();

// A body of exactly `size` bytes: one binary item (3 length bytes).
std::vector<std::uint8_t> BinaryBody(std::size_t size);

// Raw TCP ping-pong of a 14-byte frame (an HSMS S1F1 without body) over
// loopback with TCP_NODELAY: the round trips in microseconds, empty on failure.
std::vector<double> RawTcpRoundTrips(int count);

}  // namespace qx::bench
