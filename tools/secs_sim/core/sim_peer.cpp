/*
 * Runs one simulated peer on a communication-library connection. Open opens the block in-process
 * and registers OnReceive with this object's address as the user word. For an active HSMS link it
 * also starts a keeper thread that connects and selects the link every half second. Each incoming
 * record goes through Handle, which prints it via Describe, stores a copy in received_ under mu_,
 * wakes cv_ and lets Answer send the reply its rule gives. WaitFor and Snapshot read received_
 * under the same mutex, and Close also uses cv_ to cut the keeper's sleep short.
 */
#include "tools/secs_sim/core/sim_peer.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <stop_token>

#include "comm/api/link_settings.h"
#include "comm/block/modes.h"
#include "comm/engine/install_engine.h"
#include "comm/mssg/mssg.h"
#include "comm/mssgtext/mssgtext.h"
#include "util/base/result.h"

namespace qx::sim {
namespace {

// Period of the keeper loop in milliseconds; the link state is checked once per period.
inline constexpr int kKeepCycleMs = 500;
inline constexpr int kBracketStyle = 0x20;

// Stream sits in bits 8 and up and function in the low byte; masking the stream to 7 bits keeps a
// W-bit in bit 15 out of it, so 0x0102 prints "S1F2", with " W" added when kSfWBit is set.
std::string SfText(int sf) {
    char out[32];
    std::snprintf(out, sizeof out, "S%dF%d%s", (sf >> 8) & 0x7F, sf & 0xFF,
                  (sf & kSfWBit) ? " W" : "");
    return out;
}

// Gives a label for the negative codes that event records carry in rtn; any other code prints as
// "notification".
std::string EventText(int code) {
    switch (code) {
        case -983:
            return "T3 timeout";
        case -991:
            return "connected";
        case -992:
            return "selected";
        case -996:
            return "separated";
        case -997:
            return "rejected";
        case -998:
            return "deselected";
        case -999:
            return "not connected";
        default:
            return "notification";
    }
}

}  // namespace

// MakeBlock may give a null block, which Open reports as kNoMemory.
SimPeer::SimPeer(SimConfig config, Output out)
    : config_(std::move(config)), out_(std::move(out)), block_(MakeBlock()) {}

SimPeer::~SimPeer() {
    Close();
}

// The control engine is installed before the open, and this object's address is the user word
// OnReceive casts back, so the peer must stay alive until Close.
int SimPeer::Open() {
    if (!block_) return kNoMemory;
    InstallControlEngine();
    const int rc = QXSCommOpen(block_.get(), kOpenInProcess, config_.ini.c_str(),
                               config_.section.c_str(), &SimPeer::OnReceive,
                               reinterpret_cast<std::uint64_t>(this), nullptr, 0, nullptr, 0);
    // A failed open leaves open_ false, so there is nothing to close.
    if (rc < 0) return rc;
    open_ = true;
    LinkSettings cfg;
    // The connection is already open here, so a settings failure closes it before returning the
    // code.
    if (const int got = QXSCommGetSettings(block_.get(), &cfg); got < 0) {
        Close();
        return got;
    }
    // The device id Send uses when called with a negative devid; 0 when ndev is zero or the list
    // is empty.
    first_devid_ = cfg.ndev > 0 && !cfg.devid.empty() ? cfg.devid[0] : 0;
    // Only a link that has both the HSMS and the active bits gets a keeper; any other link waits
    // for the remote side to connect and select.
    if ((cfg.secsmode & secsmode::kHsms) && (cfg.secsmode & secsmode::kActive)) {
        if (keeper_.Start(0, [this](std::stop_token stop) { Keep(stop); }) != kOk) {
            Close();
            return kNoMemory;
        }
    }
    return 0;
}

// Requesting stop and then notifying wakes Keep out of its 500 ms wait at once, and joining first
// means the keeper never sends on a closed block; open_ makes a second call skip QXSCommClose.
void SimPeer::Close() {
    keeper_.RequestStop();
    cv_.notify_all();
    keeper_.Join();
    if (open_) {
        QXSCommClose(block_.get(), 0);
        open_ = false;
    }
}

int SimPeer::LinkState() const {
    return QXSCommGetStatus(block_.get());
}

// Each cycle sends a connect while the link is not connected, or a select while it is connected;
// if the previous cycle saw kSelecting, one cycle passes before another select is sent.
void SimPeer::Keep(std::stop_token stop) {
    acb& a = *block_;
    int previous = -1;
    while (!stop.stop_requested()) {
        const int state = QXSCommGetStatus(&a);
        if (state == kNotConnected) {
            QXSCommSendEx(&a, kSendConnect, 0, 0, 0, nullptr, 0, nullptr, nullptr);
        } else if (state == kConnected && previous != kSelecting) {
            QXSCommSendEx(&a, kSendSelect, 0, 0, 0, nullptr, 0, nullptr, nullptr);
        }
        previous = state;
        // The wait ends early only on a stop request; otherwise the loop sleeps the full period.
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(kKeepCycleMs),
                     [&] { return stop.stop_requested(); });
    }
}

// A negative devid picks first_devid_; a non-negative result is printed as the system bytes and a
// negative one as the error.
std::int64_t SimPeer::Send(int sf, const std::vector<std::uint8_t>& body, int devid) {
    acb& a = *block_;
    if (devid < 0) devid = first_devid_;
    std::uint8_t head[10]{};
    const auto rc = QXSCommSendEx(&a, 0, devid, sf, 0, body.data(), static_cast<int>(body.size()),
                                  head, nullptr);
    Describe("SEND", devid, sf, rc < 0 ? 0 : static_cast<std::uint32_t>(rc), body.data(),
             static_cast<int>(body.size()), rc < 0 ? static_cast<int>(rc) : 0);
    return rc;
}

// Static trampoline for the library callback; a null record is ignored.
void SimPeer::OnReceive(std::uint64_t user, const cdt* record) {
    if (record != nullptr) reinterpret_cast<SimPeer*>(user)->Handle(*record);
}

// Records with req 0 are data messages printed as RECV; any other record is an event printed with
// its label. A negative rtn is never used as a length.
void SimPeer::Handle(const cdt& r) {
    const int length = r.rtn > 0 ? r.rtn : 0;
    if (r.req == 0) {
        Describe("RECV", r.did, r.sf, r.xid, r.body, length, r.rtn);
    } else if (out_) {
        out_("EVENT " + EventText(r.rtn) + " (" + std::to_string(r.rtn) + ")");
    }
    {
        std::lock_guard lock(mu_);
        Received copy{r.req, r.rtn, r.did, r.sf, r.xid, {}};
        // The body bytes are copied, so received_ never keeps the library's pointer.
        if (r.body != nullptr && length > 0) copy.body.assign(r.body, r.body + length);
        received_.push_back(std::move(copy));
    }
    // Notifying after the lock is released wakes WaitFor callers, which rescan received_.
    cv_.notify_all();
    // Only a data record without an error, with the W-bit and an odd function, is answered: "S1F1
    // W" gets a reply, but S1F2 and a plain S1F1 do not.
    if (r.req == 0 && r.rtn >= 0 && (r.sf & kSfWBit) && (r.sf & 1)) Answer(r);
}

// With no matching rule and no "*" rule, the primary gets no reply. A reply in stream 9 goes out
// as an error message whose function is the reply's low byte, built from the primary's header, so
// 0x0905 sends S9F5. Any other reply reuses the primary's transaction id through kSendKeepXid,
// with either the received body (echo) or the rule's stored body.
void SimPeer::Answer(const cdt& r) {
    const Rule* rule = config_.rules.Find(r.sf);
    if (rule == nullptr) return;
    acb& a = *block_;
    if ((rule->reply >> 8) == 9) {
        const auto rc = QXSCommSendError(&a, r.did, rule->reply & 0xFF, r.head);
        // If the error send fails, the primary's transaction id is printed instead of a returned
        // one.
        Describe("SEND", r.did, rule->reply, rc < 0 ? r.xid : static_cast<std::uint32_t>(rc),
                 nullptr, 0, rc < 0 ? static_cast<int>(rc) : 0);
        return;
    }
    const int length = r.rtn > 0 ? r.rtn : 0;
    const std::uint8_t* body = rule->echo ? r.body : rule->body.data();
    const int size = rule->echo ? length : static_cast<int>(rule->body.size());
    const auto rc =
        QXSCommSendEx(&a, kSendKeepXid, r.did, rule->reply, r.xid, body, size, nullptr, nullptr);
    Describe("SEND", r.did, rule->reply, r.xid, body, size, rc < 0 ? static_cast<int>(rc) : 0);
}

// Prints one summary line per message. The body is listed below it only when listing is on, there
// is no error and the body is not empty.
void SimPeer::Describe(const char* what, int did, int sf, std::uint32_t xid,
                       const std::uint8_t* body, int length, int rtn) {
    if (!out_) return;
    char line[160];
    if (rtn < 0) {
        std::snprintf(line, sizeof line, "%s %s dev=%d sys=0x%08x error=%d", what,
                      SfText(sf).c_str(), did, static_cast<unsigned>(xid), rtn);
    } else {
        std::snprintf(line, sizeof line, "%s %s dev=%d sys=0x%08x len=%d", what, SfText(sf).c_str(),
                      did, static_cast<unsigned>(xid), length);
    }
    out_(line);
    if (config_.listing && rtn >= 0 && body != nullptr && length > 0) {
        for (const auto& l : BodyLines(body, length)) out_("  " + l);
    }
}

// QXSMssgGetItemText returns each item's depth, counted from 0 at the top. When the depth drops, a
// ">" line closes each level that was left, and the close for level l is indented by 2*(l-1).
// Example: "<L[2]" at 0 and two items at 1; the loop at the end then closes level 1 with ">" at
// indent 0.
std::vector<std::string> SimPeer::BodyLines(const std::uint8_t* body, int length) {
    std::vector<std::string> lines;
    auto ctx = std::make_unique<MssgGetContext>();
    if (QXSMssgGetInit(ctx.get(), kBracketStyle, body, length, nullptr) < 0) return lines;
    char text[1024];
    int last = 0;
    int depth = 0;
    std::uint32_t type = 0;
    int count = 0;
    while ((depth = QXSMssgGetItemText(ctx.get(), kBracketStyle | kMssgConvert, body, &type, &count,
                                       text, sizeof text)) >= 0) {
        for (int level = last; level > depth; --level)
            lines.push_back(std::string(static_cast<std::size_t>(2 * (level - 1)), ' ') + ">");
        lines.emplace_back(text);
        // A format-0 item with no elements gets its ">" at once, because no deeper item will
        // follow to close it.
        if (ItemFormat(type) == 0 && count == 0)
            lines.push_back(std::string(static_cast<std::size_t>(2 * depth), ' ') + ">");
        last = depth;
    }
    // The loop ends on any negative value; kNoRecord is the normal end and any other value marks a
    // broken body. Levels still open are closed either way.
    if (depth != kNoRecord)
        lines.push_back("MESSAGE STRUCTURE ERROR (" + std::to_string(depth) + ")");
    for (int level = last; level >= 1; --level)
        lines.push_back(std::string(static_cast<std::size_t>(2 * (level - 1)), ' ') + ">");
    QXSMssgGetEnd(ctx.get());
    return lines;
}

// seen starts at 0, so records that arrived before the call count too, and each record is checked
// once in arrival order. After the deadline, records that are still new are scanned before the
// call returns false.
bool SimPeer::WaitFor(const std::function<bool(const Received&)>& pred, int timeout_ms,
                      Received* out) {
    std::unique_lock lock(mu_);
    std::size_t seen = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        for (; seen < received_.size(); ++seen) {
            if (pred(received_[seen])) {
                if (out != nullptr) *out = received_[seen];
                return true;
            }
        }
        if (cv_.wait_until(lock, deadline) == std::cv_status::timeout && seen == received_.size())
            return false;
    }
}

// Returns a copy taken under the lock, so callers never share received_ with the receive callback.
std::vector<Received> SimPeer::Snapshot() const {
    std::lock_guard lock(mu_);
    return received_;
}

}  // namespace qx::sim
