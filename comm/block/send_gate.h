// The send gate of a link: the engine's send loop holds it while it takes and
// processes each record of the send queue, and a sender that waits for its own
// result may hold it to run that same processing on its own thread when
// nothing is queued ahead of it. A record queued earlier is therefore always
// processed first, and the result is on the send-result queue before the
// sender looks for it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>

#include "net/tcp/wake_event.h"

namespace qx {

struct acb;
struct QdtHead;

enum class DirectSend {
    kDone,      // processed as the send loop would have; the result is posted
    kDeclined,  // not processed: queue the record as usual
};

// Processes one request on the engine's block; called with the gate held.
using DirectSendRunner = DirectSend (*)(acb& engine, QdtHead& req,
                                        std::span<const std::uint8_t> body,
                                        int record_len) noexcept;

class SendGate {
  public:
    using Clock = std::chrono::steady_clock;

    SendGate() = default;
    SendGate(const SendGate&) = delete;
    SendGate& operator=(const SendGate&) = delete;

    // The send loop's hold of the gate. Marks the thread as inside it, so a
    // send started from a callback on this thread queues instead of waiting
    // for itself.
    class Hold {
      public:
        explicit Hold(SendGate& g) : g_(g) { Lock(); }
        ~Hold() {
            if (held_) Unlock();
        }
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        void Lock() {
            g_.Acquire(Clock::time_point::max());
            held_ = true;
        }
        void Unlock() {
            held_ = false;
            g_.Release();
        }

      private:
        SendGate& g_;
        bool held_ = false;
    };

    // Engine side, gate held: offers (or withdraws, null) direct sends to
    // senders on the application's block.
    void Attach(acb* engine, DirectSendRunner run) noexcept {
        engine_ = engine;
        run_ = run;
    }

    // Application side: runs the request through the attached engine's send
    // processing, or declines: no engine attached, this thread already holds
    // the gate, or the gate stayed busy until `until` (the sender's T3).
    DirectSend TryRun(QdtHead& req, std::span<const std::uint8_t> body, int record_len,
                      Clock::time_point until) noexcept {
        if (InsideGate()) return DirectSend::kDeclined;
        if (!Acquire(until)) return DirectSend::kDeclined;
        const DirectSend done = engine_ != nullptr && run_ != nullptr
                                    ? run_(*engine_, req, body, record_len)
                                    : DirectSend::kDeclined;
        Release();
        return done;
    }

    // Cuts the socket writes in progress on this link at once (a stop or a
    // close); writes that start later are not affected.
    void AbortWrites() noexcept {
        abort_generation_.fetch_add(1);
        abort_.Signal();
    }
    // A write remembers the generation when it starts and ends when it changes.
    std::uint32_t AbortGeneration() const noexcept { return abort_generation_.load(); }
    const WakeEvent& AbortEvent() const noexcept { return abort_; }

    // State of the send loop that direct runs share; read and written with
    // the gate held.
    bool looping = false;  // the loop runs and takes the next record itself
    int remembered = 0;    // link state the loop remembers (ends the loop at 0)
    bool leave = false;    // a direct run ended the loop's work: it leaves
    int leave_result = 0;  // with this result

  private:
    static bool& InsideGate() noexcept {
        static thread_local bool inside = false;
        return inside;
    }

    // A busy flag under a plain mutex rather than a timed mutex, whose timed
    // lock the thread checkers do not follow.
    bool Acquire(Clock::time_point until) noexcept {
        std::unique_lock lock(mu_);
        const auto free = [this] { return !busy_; };
        if (until == Clock::time_point::max()) {
            cv_.wait(lock, free);
        } else if (!cv_.wait_until(lock, until, free)) {
            return false;
        }
        busy_ = true;
        InsideGate() = true;
        return true;
    }
    void Release() noexcept {
        InsideGate() = false;
        {
            std::lock_guard lock(mu_);
            busy_ = false;
        }
        cv_.notify_one();
    }

    std::mutex mu_;
    std::condition_variable cv_;
    bool busy_ = false;
    WakeEvent abort_;
    std::atomic<std::uint32_t> abort_generation_{0};
    acb* engine_ = nullptr;
    DirectSendRunner run_ = nullptr;
};

}  // namespace qx
