// One simulated host or equipment on a connection of the communication
// library: answers primaries from its rules, sends primaries on request, keeps
// an active HSMS link connected and selected, and describes every exchange.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "comm/api/qxscomm.h"
#include "tools/secs_sim/core/sim_rules.h"
#include "util/base/thread.h"

namespace qx::sim {

struct SimConfig {
    std::string ini;
    std::string section;
    RuleSet rules;
    bool listing = true;  // print the body of every message as item lines
};

// A record as the receive callback delivered it.
struct Received {
    int req = 0;
    int rtn = 0;
    int did = 0;
    int sf = 0;
    std::uint32_t xid = 0;
    std::vector<std::uint8_t> body;
};

class SimPeer {
  public:
    using Output = std::function<void(const std::string& line)>;

    SimPeer(SimConfig config, Output out);
    ~SimPeer();
    SimPeer(const SimPeer&) = delete;
    SimPeer& operator=(const SimPeer&) = delete;

    // Opens the connection (in-process engine, kOpenInProcess) and, for an active HSMS link,
    // starts keeping it selected. Returns 0 or the open's negative code.
    int Open();
    void Close();

    acb& Block() { return *block_; }
    int LinkState() const;
    // Sends a data message with a new transaction id (primaries) and waits for
    // its send result. Returns the system bytes or a negative code.
    std::int64_t Send(int sf, const std::vector<std::uint8_t>& body, int devid = -1);

    // Waits until a received record satisfies pred; copies it to out.
    bool WaitFor(const std::function<bool(const Received&)>& pred, int timeout_ms,
                 Received* out = nullptr);
    std::vector<Received> Snapshot() const;

    // The item lines of a body in the bracketed style ("<L[2]", ..., ">").
    static std::vector<std::string> BodyLines(const std::uint8_t* body, int length);

  private:
    static void OnReceive(std::uint64_t user, const cdt* record);
    void Handle(const cdt& r);
    void Answer(const cdt& r);
    void Describe(const char* what, int did, int sf, std::uint32_t xid, const std::uint8_t* body,
                  int length, int rtn);
    void Keep(std::stop_token stop);

    SimConfig config_;
    Output out_;
    BlockPtr block_;
    bool open_ = false;
    int first_devid_ = 0;  // the first DEVID entry, 0 without one (fixed while open)

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Received> received_;
    Thread keeper_;
};

}  // namespace qx::sim
