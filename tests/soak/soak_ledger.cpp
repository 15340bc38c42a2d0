/*
 * Tracks each primary by its system bytes from Sent until one outcome settles it: a matching
 * reply, a T3 or S9 report, a send failure, or the end of the connection. Replies are checked
 * against ReplyBody, and every breach goes to Violation, which keeps a capped list and calls the
 * violation hook. Public methods lock mu_, and Settle and Violation run with it held, so both
 * hooks are called under the lock. Close reports whatever is still pending.
 */
#include "tests/soak/soak_ledger.h"

#include <cstdio>

#include "tests/soak/soak_body.h"

namespace qx::soak {
namespace {

std::string Hex(std::uint32_t v) {
    char text[16];
    std::snprintf(text, sizeof text, "%08x", v);
    return text;
}

}  // namespace

void Ledger::Sent(std::uint32_t xid, int sf) {
    std::lock_guard lock(mu_);
    // Trimming runs once per 4096 sends; pending entries are never trimmed, however old.
    if (++sinceTrim_ >= 4096) {
        // Settled entries are kept two minutes for late replies, then dropped,
        // so that a long soak measures the converter, not this map.
        sinceTrim_ = 0;
        const auto old = std::chrono::steady_clock::now() - std::chrono::minutes(2);
        std::erase_if(entries_, [&](const auto& kv) {
            return kv.second.outcome != Outcome::kPending && kv.second.sent < old;
        });
    }
    auto [it, fresh] = entries_.try_emplace(xid);
    // Reusing settled system bytes is allowed and starts a fresh entry.
    if (!fresh && it->second.outcome == Outcome::kPending) {
        Violation("system bytes " + Hex(xid) + " reused while still pending");
    }
    it->second = Entry{sf, Outcome::kPending, std::chrono::steady_clock::now()};
    ++counts_.sent;
    ++counts_.pending;
}

void Ledger::SetHooks(SettleHook settled, ViolationHook violation) {
    std::lock_guard lock(mu_);
    settled_ = std::move(settled);
    violation_ = std::move(violation);
}

// Callers pass only pending entries; the settle hook gets the time since Sent.
void Ledger::Settle(std::uint32_t xid, Entry& e, Outcome o) {
    e.outcome = o;
    if (settled_) {
        settled_(xid, o,
                 std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - e.sent));
    }
    --counts_.pending;
    switch (o) {
        case Outcome::kReplied:
            ++counts_.replied;
            break;
        case Outcome::kT3:
            ++counts_.t3;
            break;
        case Outcome::kS9:
            ++counts_.s9;
            break;
        case Outcome::kSendError:
            ++counts_.sendError;
            break;
        case Outcome::kDisconnected:
            ++counts_.disconnected;
            break;
        case Outcome::kPending:
            break;
    }
}

void Ledger::SendFailed(std::uint32_t xid, int code) {
    std::lock_guard lock(mu_);
    // The code is counted even for unknown or already settled system bytes.
    ++counts_.sendErrors[code];
    auto it = entries_.find(xid);
    if (it != entries_.end() && it->second.outcome == Outcome::kPending) {
        Settle(xid, it->second, Outcome::kSendError);
    }
}

void Ledger::Reply(std::uint32_t xid, int sf, int rtn, std::span<const std::uint8_t> body) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(xid);
    if (it == entries_.end()) {
        Violation("reply " + Hex(xid) + " for no primary sent");
        return;
    }
    Entry& e = it->second;
    // The top bit is masked on both sides: primary 0x8101 expects a reply with function bits
    // 0x0102.
    if ((sf & 0x7FFF) != (e.sf & 0x7FFF) + 1) {
        Violation("reply " + Hex(xid) + " with function " + std::to_string(sf & 0x7FFF) +
                  " to primary " + std::to_string(e.sf & 0x7FFF));
        return;
    }
    if (rtn == -14) {
        // Flagged "no open transaction": the record's length is not told, so
        // only its system bytes and function can be checked.
        if (e.outcome == Outcome::kPending) {
            ++counts_.unexpectedReplies;
            Settle(xid, e, Outcome::kReplied);
        } else {
            ++counts_.lateReplies;
        }
        return;
    }
    const auto expected = ReplyBody(xid, maxSize_);
    // A corrupted reply records a violation but leaves the primary pending, so another outcome can
    // still settle it.
    if (rtn < 0 || !std::equal(expected.begin(), expected.end(), body.begin(), body.end())) {
        const bool blind = rtn >= 0 && ChecksumBlind(body, expected);
        Violation("reply " + Hex(xid) + " corrupted (rtn " + std::to_string(rtn) + ", " +
                  std::to_string(body.size()) + " of " + std::to_string(expected.size()) +
                  " bytes" + (blind ? ", block sums unchanged" : "") + ")");
        return;
    }
    if (e.outcome == Outcome::kReplied) {
        Violation("reply " + Hex(xid) + " delivered twice");
    } else if (e.outcome != Outcome::kPending) {
        ++counts_.lateReplies;
    } else {
        Settle(xid, e, Outcome::kReplied);
    }
}

void Ledger::T3Report(std::uint32_t xid) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(xid);
    if (it == entries_.end()) {
        Violation("T3 report " + Hex(xid) + " for no primary sent");
    } else if (it->second.outcome == Outcome::kReplied) {
        Violation("T3 report " + Hex(xid) + " after its reply");
    } else if (it->second.outcome == Outcome::kPending) {
        Settle(xid, it->second, Outcome::kT3);
    }
}

void Ledger::S9Report(std::uint32_t xid, int function) {
    std::lock_guard lock(mu_);
    auto it = entries_.find(xid);
    if (it != entries_.end() && it->second.outcome == Outcome::kPending) {
        Settle(xid, it->second, Outcome::kS9);
    }
    (void)function;
}

void Ledger::ConnectionEnded() {
    std::lock_guard lock(mu_);
    for (auto& [xid, e] : entries_) {
        if (e.outcome == Outcome::kPending) Settle(xid, e, Outcome::kDisconnected);
    }
}

void Ledger::Close() {
    std::lock_guard lock(mu_);
    for (const auto& [xid, e] : entries_) {
        if (e.outcome == Outcome::kPending) {
            const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - e.sent);
            // Example: sf 0x8101 prints S1F1.
            Violation("primary " + Hex(xid) + " S" + std::to_string((e.sf >> 8) & 0x7F) + "F" +
                      std::to_string(e.sf & 0xFF) + " vanished: no reply and no report (sent " +
                      std::to_string(age.count()) + " ms ago)");
        }
    }
}

std::size_t Ledger::Outstanding() const {
    std::lock_guard lock(mu_);
    return counts_.pending;
}

LedgerCounts Ledger::Counts() const {
    std::lock_guard lock(mu_);
    return counts_;
}

void Ledger::Violation(std::string text) {
    ++counts_.violationCount;
    if (violation_) violation_(text);
    // Every violation is counted and passed to the hook, but only the first 50 texts are kept,
    // followed by one marker.
    if (counts_.violations.size() < 50)
        counts_.violations.push_back(std::move(text));
    else if (counts_.violations.size() == 50)
        counts_.violations.push_back("(more violations)");
}

}  // namespace qx::soak
