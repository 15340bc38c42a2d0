// One side of the soak: a connection of the library (QXSCommOpen) that sends
// primaries at a steady rate, answers the primaries it receives, and keeps a
// ledger of what became of each primary it sent. Its misbehaviour is switched
// on from outside: stop answering, answer late, hold its receive callback.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "comm/api/qxscomm.h"
#include "tests/soak/soak_ledger.h"

namespace qx::soak {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct PeerConfig {
    std::string name;  // "host" or "equipment", for the report
    std::string ini;
    std::string section;
    std::uint16_t srcid = 0;  // upper half of the system bytes of our primaries
    std::size_t maxSize = 65536;
    std::size_t replyMaxSize = 0;  // largest reply body (ReplyBody); 0: maxSize
    int t3Seconds = 3;
    double rate = 20;           // primaries per second
    std::size_t window = 8;     // primaries outstanding at most (bursts excepted)
    bool keepSelected = false;  // HSMS active: connect and select whenever needed
    std::uint32_t seed = 1;
    bool verbose = false;  // one line per notification and send error
    bool strict = false;   // a primary delivered twice is a violation, not a count
    // Stream/function words (W-bit set) of the primaries sent; empty: a spread of streams.
    std::vector<int> primaries;
    // Body sizes of the primaries (burst: one of a burst); empty: PickSize up to maxSize.
    std::function<std::size_t(std::mt19937& rng, bool burst)> pickSize;
    std::uint16_t firstId = 1;  // lower half of the first primary's system bytes
    // Told of each primary just before it is sent, and of each violation.
    std::function<void(std::uint32_t xid, int sf, std::size_t size)> onSent;
    std::function<void(const std::string& text)> onViolation;
};

struct PeerCounts {
    LedgerCounts ledger;
    std::uint64_t primariesReceived = 0;
    std::uint64_t repliesSent = 0;
    std::uint64_t repliesLate = 0;
    std::uint64_t primariesIgnored = 0;  // muted
    std::uint64_t erroredReceived = 0;   // data records with a negative rtn
    std::uint64_t s9Received = 0;
    std::uint64_t duplicates = 0;  // primaries delivered a second time
    std::map<int, std::uint64_t> replySendErrors;
    std::map<int, std::uint64_t> events;  // by req
    std::uint64_t selects = 0;            // times the link became selected
    std::vector<std::string> violations;  // receiver side: corrupted or duplicated primaries
    std::uint64_t violationCount = 0;
};

class SoakPeer {
  public:
    explicit SoakPeer(PeerConfig config);
    ~SoakPeer();
    SoakPeer(const SoakPeer&) = delete;
    SoakPeer& operator=(const SoakPeer&) = delete;

    int Open();
    void Close();
    acb& block() noexcept { return *block_; }
    [[nodiscard]] int LinkState() const noexcept;

    void StartSending();
    void StopSending();  // returns once no send is in progress
    // Sends n primaries at once, past the window and the rate.
    void Burst(std::size_t n);
    // Waits until every burst primary has been handed to the library.
    bool WaitBurstSent(milliseconds limit);

    // Told of every primary as it settles (see Ledger::SetHooks); set before Open.
    void OnSettle(Ledger::SettleHook hook);

    // Faults.
    void Mute(milliseconds span);
    void AnswerLate(int count);
    void HoldCallback(milliseconds span);
    // HSMS: separate, stay away for `away`, then connect and select again.
    void Separate(milliseconds away);

    // Waits until no primary is pending or the limit passes; true when none is.
    bool Drain(milliseconds limit);
    // Waits until the HSMS link is selected (SECS-I: ready).
    bool WaitSelected(milliseconds limit);
    void CloseLedger() { ledger_.Close(); }
    [[nodiscard]] PeerCounts Counts() const;
    [[nodiscard]] const std::string& name() const noexcept { return config_.name; }

  private:
    struct LateReply {
        Clock::time_point due;
        int did;
        int sf;
        std::uint32_t xid;
        bool operator>(const LateReply& o) const { return due > o.due; }
    };
    static void OnReceive(std::uint64_t user, const cdt* record);
    void Handle(const cdt& r);
    void HandlePrimary(const cdt& r);
    void SendReply(int did, int primary_sf, std::uint32_t xid);
    void SendLoop();
    void LateLoop();
    void KeepLoop();
    void SendOne(bool burst);
    void Violation(std::string text);
    [[nodiscard]] std::size_t ReplyMax() const noexcept {
        return config_.replyMaxSize != 0 ? config_.replyMaxSize : config_.maxSize;
    }

    PeerConfig config_;
    std::unique_ptr<acb> block_;
    Ledger ledger_;
    bool open_ = false;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool sending_ = false;
    bool inSend_ = false;
    std::size_t burst_ = 0;
    Clock::time_point muteUntil_{};
    Clock::time_point holdUntil_{};
    Clock::time_point awayUntil_{};
    int late_ = 0;
    std::vector<LateReply> lateQueue_;     // a heap ordered by due time
    std::vector<Clock::time_point> seen_;  // per transaction id: last receipt
    std::mt19937 rng_;
    std::uint16_t nextId_ = 0;
    PeerCounts counts_;
    int lastState_ = -1;

    std::thread sender_;
    std::thread late_thread_;
    std::thread keeper_;
};

}  // namespace qx::soak
