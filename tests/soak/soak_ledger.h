// Accounting of the primaries one peer sent. Every primary ends with exactly one
// outcome: its reply (matching system bytes and body), a T3 report, an S9 message
// naming it, or a send error; anything else is a violation.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace qx::soak {

enum class Outcome { kPending, kReplied, kT3, kS9, kSendError, kDisconnected };

struct LedgerCounts {
    std::uint64_t sent = 0;
    std::uint64_t replied = 0;
    std::uint64_t t3 = 0;
    std::uint64_t s9 = 0;
    std::uint64_t sendError = 0;
    // Open when the sender's HSMS connection ended (event 99): the library drops
    // such transactions without a T3 report, so the end event is their report.
    std::uint64_t disconnected = 0;
    std::uint64_t pending = 0;
    // Replies that came after the primary was already reported (T3, S9 or a send
    // error): accounted, counted apart.
    std::uint64_t lateReplies = 0;
    // Replies flagged "no open transaction" (-14) whose primary had no report yet:
    // the sender learns of them, so they settle the primary; counted apart.
    std::uint64_t unexpectedReplies = 0;
    std::uint64_t violationCount = 0;
    std::map<int, std::uint64_t> sendErrors;  // by code
    std::vector<std::string> violations;
};

class Ledger {
  public:
    // Told of every primary as it settles, with its age, and of every violation;
    // called under the ledger's lock, so they must be short and not call back.
    using SettleHook =
        std::function<void(std::uint32_t xid, Outcome o, std::chrono::milliseconds age)>;
    using ViolationHook = std::function<void(const std::string& text)>;

    explicit Ledger(std::size_t max_size) : maxSize_(max_size) {}
    // Set before the first primary is sent.
    void SetHooks(SettleHook settled, ViolationHook violation);

    // Called before the send, so that a reply can never arrive unregistered.
    void Sent(std::uint32_t xid, int sf);
    void SendFailed(std::uint32_t xid, int code);
    // A data message with even function: rtn is its length or an error code.
    void Reply(std::uint32_t xid, int sf, int rtn, std::span<const std::uint8_t> body);
    void T3Report(std::uint32_t xid);
    void S9Report(std::uint32_t xid, int function);
    // The sender's connection ended: every pending primary is settled by it.
    void ConnectionEnded();
    // Primaries still pending become violations ("vanished").
    void Close();

    [[nodiscard]] std::size_t Outstanding() const;
    [[nodiscard]] LedgerCounts Counts() const;

  private:
    struct Entry {
        int sf = 0;
        Outcome outcome = Outcome::kPending;
        std::chrono::steady_clock::time_point sent{};
    };
    void Violation(std::string text);
    void Settle(std::uint32_t xid, Entry& e, Outcome o);

    std::size_t maxSize_;
    mutable std::mutex mu_;
    std::map<std::uint32_t, Entry> entries_;
    std::size_t sinceTrim_ = 0;
    LedgerCounts counts_;
    SettleHook settled_;
    ViolationHook violation_;
};

}  // namespace qx::soak
