/*
 * Runs one side of the soak over a library connection opened in process. Open starts SendLoop,
 * which paces primaries by rate and window. It also starts LateLoop, which sends delayed replies
 * from a heap, and KeepLoop when the peer must keep HSMS connected and selected. The library calls
 * OnReceive for each record, and Handle routes it: events, S9 and replies go to the ledger, and
 * primaries are checked and answered. Fault switches, counters and the loops share mu_, and one
 * condition variable wakes every waiter after each record, burst, late reply or stop.
 */
#include "tests/soak/soak_peer.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "comm/engine/control_engine.h"
#include "tests/soak/soak_body.h"

namespace qx::soak {
namespace {

// Stream/function words of the primaries (W-bit set): a spread of streams.
constexpr int kPrimaries[] = {0x8101, 0x820D, 0x8229, 0x8603, 0x860B, 0x8703, 0x8A03, 0x8E01};

// Our own system bytes (0x8000), and only the result that carries this very
// header (0x0002): after a send gave up at T3, its late result must not be
// taken as the result of the next send.
constexpr int kSendMode = kSendKeepXid | kSendSameHeader;

constexpr int kEventT3 = 83;
constexpr int kEventConnectionEnded = 99;

// Returns 0 unless the body has at least 12 bytes and starts with the two expected bytes.
// Otherwise it returns bytes 8-11 as a big-endian word, so 00 11 00 2A gives 0x0011002A.
std::uint32_t SystemBytesOfMhead(const std::uint8_t* body, int len) {
    if (body == nullptr || len < 12 || body[0] != 0x21 || body[1] != 10) return 0;
    return (std::uint32_t{body[8]} << 24) | (std::uint32_t{body[9]} << 16) |
           (std::uint32_t{body[10]} << 8) | body[11];
}

// Milliseconds on the monotonic clock, for the verbose lines.
long long Ms() {
    return std::chrono::duration_cast<milliseconds>(Clock::now().time_since_epoch()).count();
}

}  // namespace

// seen_ holds one slot per 16-bit transaction id. nextId_ starts one below firstId because SendOne
// increments before use: firstId 1 starts at 0, and firstId 0 starts at 0xFFFF, which SendOne
// wraps to 1.
SoakPeer::SoakPeer(PeerConfig config)
    : config_(std::move(config)),
      block_(std::make_unique<acb>()),
      ledger_(ReplyMax()),
      seen_(0x10000),
      rng_(config_.seed),
      nextId_(static_cast<std::uint16_t>(config_.firstId - 1)) {
    // Only the violation hook is set here; OnSettle adds the settle hook later, before any primary
    // is sent.
    if (config_.onViolation) ledger_.SetHooks(nullptr, config_.onViolation);
}

void SoakPeer::OnSettle(Ledger::SettleHook hook) {
    ledger_.SetHooks(std::move(hook), config_.onViolation);
}

SoakPeer::~SoakPeer() {
    Close();
}

int SoakPeer::Open() {
    InstallControlEngine();
    // Passes this as the user value, which OnReceive casts back to reach the peer.
    const int rc = QXSCommOpen(block_.get(), kOpenInProcess, config_.ini.c_str(),
                               config_.section.c_str(), &SoakPeer::OnReceive,
                               reinterpret_cast<std::uint64_t>(this), nullptr, 0, nullptr, 0);
    if (rc < 0) return rc;
    open_ = true;
    // The threads start only after a successful open, so a failed Open leaves nothing to join.
    sender_ = std::thread([this] { SendLoop(); });
    late_thread_ = std::thread([this] { LateLoop(); });
    if (config_.keepSelected) keeper_ = std::thread([this] { KeepLoop(); });
    return rc;
}

// Sets stop_ under the lock before notifying, so no wait can miss it; this includes Handle's hold.
// Threads are joined before QXSCommClose so none sends on a closed block. A second call finds
// nothing joinable and open_ false, so the destructor can call it again.
void SoakPeer::Close() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
        sending_ = false;
    }
    cv_.notify_all();
    for (std::thread* t : {&sender_, &late_thread_, &keeper_}) {
        if (t->joinable()) t->join();
    }
    if (open_) {
        open_ = false;
        (void)QXSCommClose(block_.get(), 0);
    }
}

int SoakPeer::LinkState() const noexcept {
    return QXSCommGetStatus(block_.get());
}

void SoakPeer::StartSending() {
    {
        std::lock_guard lock(mu_);
        sending_ = true;
    }
    cv_.notify_all();
}

// Drops any burst still queued, then blocks until the sender thread has left SendOne.
void SoakPeer::StopSending() {
    std::unique_lock lock(mu_);
    sending_ = false;
    burst_ = 0;
    cv_.wait(lock, [&] { return !inSend_; });
}

void SoakPeer::Burst(std::size_t n) {
    {
        std::lock_guard lock(mu_);
        burst_ += n;
    }
    cv_.notify_all();
}

bool SoakPeer::WaitBurstSent(milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return burst_ == 0 && !inSend_; });
}

void SoakPeer::Mute(milliseconds span) {
    std::lock_guard lock(mu_);
    muteUntil_ = Clock::now() + span;
}

void SoakPeer::AnswerLate(int count) {
    std::lock_guard lock(mu_);
    late_ += count;
}

void SoakPeer::HoldCallback(milliseconds span) {
    std::lock_guard lock(mu_);
    holdUntil_ = Clock::now() + span;
}

// awayUntil_ is set before the separate is sent, so KeepLoop cannot reconnect in between.
void SoakPeer::Separate(milliseconds away) {
    {
        std::lock_guard lock(mu_);
        awayUntil_ = Clock::now() + away;
    }
    (void)QXSCommSendEx(block_.get(), kSendSeparate, 0, 0, 0, nullptr, 0, nullptr, nullptr);
    cv_.notify_all();
}

// The ledger has its own lock, so Outstanding is polled here under mu_; Handle's notify after each
// record ends the wait early.
bool SoakPeer::Drain(milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(mu_);
    // Records wake this wait; the interval only bounds it.
    while (ledger_.Outstanding() > 0) {
        if (Clock::now() >= deadline) return false;
        cv_.wait_for(lock, milliseconds(100));
    }
    return true;
}

bool SoakPeer::WaitSelected(milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    std::unique_lock lock(mu_);
    // State 3 is also what Handle counts as a select.
    while (LinkState() != 3) {
        if (Clock::now() >= deadline) return false;
        cv_.wait_for(lock, milliseconds(50));
    }
    return true;
}

PeerCounts SoakPeer::Counts() const {
    std::lock_guard lock(mu_);
    PeerCounts c = counts_;
    c.ledger = ledger_.Counts();
    return c;
}

// Called with mu_ held. Every violation is counted and reported, but only the first 50 texts are
// kept.
void SoakPeer::Violation(std::string text) {
    ++counts_.violationCount;
    if (config_.onViolation) config_.onViolation(config_.name + ": " + text);
    if (counts_.violations.size() < 50) counts_.violations.push_back(config_.name + ": " + text);
}

void SoakPeer::OnReceive(std::uint64_t user, const cdt* record) {
    if (record != nullptr) reinterpret_cast<SoakPeer*>(user)->Handle(*record);
}

void SoakPeer::Handle(const cdt& r) {
    {
        // A held callback keeps the library's receive queue from being emptied.
        std::unique_lock lock(mu_);
        // holdUntil_ starts at the clock's epoch, so with no hold set the predicate is already
        // true and the wait returns at once.
        cv_.wait_until(lock, holdUntil_, [&] { return stop_ || Clock::now() >= holdUntil_; });
    }
    // A negative rtn is an error code, not a length, so the span is empty then.
    const std::span<const std::uint8_t> body(
        r.body, r.body != nullptr && r.rtn > 0 ? static_cast<std::size_t>(r.rtn) : 0);
    if (config_.verbose && r.req != 0) {
        std::printf("[%s] %lld event %d xid %08x\n", config_.name.c_str(), Ms(), r.req, r.xid);
    }
    // Events (req != 0) are checked first, then S9, then engine errors, then replies, then
    // primaries. A later test only sees records the earlier ones let through.
    if (r.req == kEventT3) {
        ledger_.T3Report(r.xid);
    } else if (r.req == kEventConnectionEnded) {
        ledger_.ConnectionEnded();
        std::lock_guard lock(mu_);
        ++counts_.events[r.req];
    } else if (r.req != 0) {
        std::lock_guard lock(mu_);
        ++counts_.events[r.req];
    } else if (((r.sf >> 8) & 0x7F) == 9 && (r.sf & 1)) {
        const std::uint32_t named = SystemBytesOfMhead(r.body, r.rtn);
        {
            std::lock_guard lock(mu_);
            ++counts_.s9Received;
        }
        // Only an S9 naming system bytes with our srcid in the upper half settles one of our
        // primaries.
        if ((named >> 16) == config_.srcid) ledger_.S9Report(named, r.sf & 0xFF);
    } else if (r.rtn < 0 && r.rtn != -14) {
        // A message the engine could not take whole (checksum, block order, ...).
        std::lock_guard lock(mu_);
        ++counts_.erroredReceived;
        ++counts_.events[r.rtn];
        if (config_.verbose) {
            std::printf("[%s] %lld data error %d sf %04x xid %08x\n", config_.name.c_str(), Ms(),
                        r.rtn, r.sf, r.xid);
        }
    } else if ((r.sf & 1) == 0) {
        ledger_.Reply(r.xid, r.sf, r.rtn, body);
    } else {
        HandlePrimary(r);
    }
    {
        std::lock_guard lock(mu_);
        const int state = LinkState();
        // lastState_ starts at -1, so a link already selected at the first record counts as one
        // select.
        if (state == 3 && lastState_ != 3) ++counts_.selects;
        lastState_ = state;
    }
    // Wakes Drain, WaitSelected and SendLoop, whose window may have just opened.
    cv_.notify_all();
}

void SoakPeer::HandlePrimary(const cdt& r) {
    enum class Answer { kNow, kLate, kNone } answer = Answer::kNow;
    LateReply late{};
    {
        std::lock_guard lock(mu_);
        ++counts_.primariesReceived;
        // The errored primary is counted but not recorded in seen_, so a later clean copy is not a
        // duplicate.
        if (r.rtn < 0) {
            // The engine attached an error (checksum, retry over, ...): the
            // sender hears of it through its T3; nothing is answered.
            ++counts_.erroredReceived;
            return;
        }
        const std::span<const std::uint8_t> body(r.body, static_cast<std::size_t>(r.rtn));
        if (!BodyIntact(body, r.xid)) {
            char text[96];
            // Rebuilds the expected body to tell whether SECS-I block sums would have missed the
            // damage.
            const bool blind = ChecksumBlind(body, MakeBody(r.xid, body.size()));
            std::snprintf(text, sizeof text, "primary %08x corrupted (%d bytes%s)", r.xid, r.rtn,
                          blind ? ", block sums unchanged" : "");
            Violation(text);
            return;
        }
        const auto now = Clock::now();
        // Indexed by the low 16 bits of xid only. A match older than 2 minutes counts as a new
        // primary, since ids repeat after 65535 sends, about 55 minutes at 20 per second.
        auto& seen = seen_[r.xid & 0xFFFF];
        if (seen != Clock::time_point{} && now - seen < std::chrono::minutes(2)) {
            ++counts_.duplicates;
            char text[64];
            std::snprintf(text, sizeof text, "primary %08x delivered twice", r.xid);
            if (config_.strict) Violation(text);
            return;
        }
        seen = now;
        // A primary without the W-bit is recorded as seen but never answered.
        if (!(r.sf & 0x8000)) return;
        if (now < muteUntil_) {
            ++counts_.primariesIgnored;
            answer = Answer::kNone;
        } else if (late_ > 0) {
            // Alternately within T3 and past it.
            const auto delay = (late_-- % 2 == 0) ? milliseconds(config_.t3Seconds * 1000 / 3)
                                                  : milliseconds(config_.t3Seconds * 1000 + 1500);
            late = LateReply{now + delay, r.did, r.sf, r.xid};
            lateQueue_.push_back(late);
            // With std::greater the heap is a min-heap, so front() is always the earliest due
            // reply.
            std::push_heap(lateQueue_.begin(), lateQueue_.end(), std::greater<>{});
            ++counts_.repliesLate;
            answer = Answer::kLate;
        }
    }
    // LateLoop may be sleeping until a later deadline and must recompute it.
    if (answer == Answer::kLate) cv_.notify_all();
    // The reply is sent outside mu_, so the library call never runs with the peer's lock held.
    if (answer == Answer::kNow) SendReply(r.did, r.sf, r.xid);
}

void SoakPeer::SendReply(int did, int primary_sf, std::uint32_t xid) {
    const auto body = ReplyBody(xid, ReplyMax());
    // Same stream, W-bit cleared, next function: 0x8603 is answered with 0x0604.
    const int sf = (primary_sf & 0x7F00) | ((primary_sf & 0xFF) + 1);
    // Sends with the primary's own xid, so the reply carries its system bytes.
    const std::int64_t rc = QXSCommSendEx(block_.get(), kSendMode, did, sf, xid, body.data(),
                                          static_cast<int>(body.size()), nullptr, nullptr);
    std::lock_guard lock(mu_);
    if (rc < 0)
        ++counts_.replySendErrors[static_cast<int>(rc)];
    else
        ++counts_.repliesSent;
}

void SoakPeer::SendOne(bool burst) {
    int sf;
    std::size_t size;
    std::uint32_t xid;
    {
        std::lock_guard lock(mu_);
        // Wraps from 0xFFFF to 1, skipping 0 as a low half.
        nextId_ = static_cast<std::uint16_t>(nextId_ == 0xFFFF ? 1 : nextId_ + 1);
        xid = (std::uint32_t{config_.srcid} << 16) | nextId_;
        if (config_.primaries.empty()) {
            sf = kPrimaries[std::uniform_int_distribution<std::size_t>(
                0, std::size(kPrimaries) - 1)(rng_)];
        } else {
            sf = config_.primaries[std::uniform_int_distribution<std::size_t>(
                0, config_.primaries.size() - 1)(rng_)];
        }
        // rng_ is shared with no other thread, but nextId_ and config reads stay under mu_ with
        // it.
        size = config_.pickSize ? config_.pickSize(rng_, burst) : PickSize(rng_, config_.maxSize);
    }
    const auto body = MakeBody(xid, size);
    // onSent, then the ledger, then the library: the log line and the ledger entry both exist
    // before any reply can arrive.
    if (config_.onSent) config_.onSent(xid, sf, body.size());
    ledger_.Sent(xid, sf);
    const std::int64_t rc = QXSCommSendEx(block_.get(), kSendMode, -1, sf, xid, body.data(),
                                          static_cast<int>(body.size()), nullptr, nullptr);
    if (rc < 0) {
        if (config_.verbose) {
            std::printf("[%s] %lld send %08x failed %lld\n", config_.name.c_str(), Ms(), xid,
                        static_cast<long long>(rc));
        }
        // A failed send settles the primary at once, keyed by its error code.
        ledger_.SendFailed(xid, static_cast<int>(rc));
    } else if (config_.verbose) {
        std::printf("[%s] %lld sent %08x\n", config_.name.c_str(), Ms(), xid);
    }
}

void SoakPeer::SendLoop() {
    // Rate is clamped to 0.01 per second, so the interval never exceeds 100 s; rate 40 gives 25
    // ms.
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / std::max(config_.rate, 0.01)));
    auto next = Clock::now();
    std::unique_lock lock(mu_);
    for (;;) {
        // Woken by records (the window opens), by a burst and by the stop.
        const auto until = sending_ ? next : Clock::now() + std::chrono::seconds(1);
        cv_.wait_until(lock, until, [&] {
            return stop_ || burst_ > 0 ||
                   (sending_ && Clock::now() >= next && ledger_.Outstanding() < config_.window);
        });
        if (stop_) return;
        const bool burst = burst_ > 0;
        if (!burst &&
            !(sending_ && Clock::now() >= next && ledger_.Outstanding() < config_.window)) {
            // Due but the window is full: check again in 20 ms instead of spinning on a past
            // deadline.
            if (sending_ && Clock::now() >= next) next = Clock::now() + milliseconds(20);
            continue;
        }
        if (burst) --burst_;
        // inSend_ lets StopSending and WaitBurstSent wait out a send done without the lock.
        inSend_ = true;
        lock.unlock();
        SendOne(burst);
        lock.lock();
        inSend_ = false;
        cv_.notify_all();
        // A burst primary does not advance the pacing clock, so bursts come on top of the rate.
        if (!burst) {
            next += interval;
            // After a stall, do not make up for lost time in one rush.
            if (next < Clock::now() - std::chrono::seconds(1)) next = Clock::now();
        }
    }
}

void SoakPeer::LateLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
        // With nothing queued, wake once a second; a new entry notifies anyway.
        const auto due =
            lateQueue_.empty() ? Clock::now() + std::chrono::seconds(1) : lateQueue_.front().due;
        cv_.wait_until(lock, due, [&] {
            return stop_ || (!lateQueue_.empty() && Clock::now() >= lateQueue_.front().due);
        });
        if (stop_) return;
        if (lateQueue_.empty() || Clock::now() < lateQueue_.front().due) continue;
        // pop_heap moves the earliest entry to the back, where it is copied and removed.
        std::pop_heap(lateQueue_.begin(), lateQueue_.end(), std::greater<>{});
        const LateReply r = lateQueue_.back();
        lateQueue_.pop_back();
        lock.unlock();
        // Replies still queued when stop_ is set are never sent.
        SendReply(r.did, r.sf, r.xid);
        lock.lock();
    }
}

void SoakPeer::KeepLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
        // Polls every 100 ms; only a stop ends the wait early.
        cv_.wait_for(lock, milliseconds(100), [&] { return stop_; });
        if (stop_) return;
        if (Clock::now() < awayUntil_) continue;
        const int state = LinkState();
        // State 0 leads to a connect and state 1 to a select; any other state is left alone.
        if (state != 0 && state != 1) continue;
        lock.unlock();
        (void)QXSCommSendEx(block_.get(), state == 0 ? kSendConnect : kSendSelect, 0, 0, 0, nullptr,
                            0, nullptr, nullptr);
        lock.lock();
    }
}

}  // namespace qx::soak
