/*
 * Sends trace lines to a remote receiver over one TCP link per connection block. RemoteTargetOf
 * turns the block's settings into a target, and RemoteLinkOf fetches or creates the block's link
 * in a process-wide table. Send holds the link's mutex while it connects lazily, reconnects when
 * the target changes or the peer has gone, and skips connecting for retrySeconds after a failed
 * attempt. CloseRemoteTrace drops the link from the table, and the link's destructor closes its
 * socket.
 */
#include "comm/commtrace/remote_trace.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <memory>
#include <unordered_map>

#include "comm/block/acb.h"
#include "comm/block/modes.h"
#include "util/base/clock.h"

namespace qx {
namespace {

// Longest time one line may block in the kernel before the link counts as dead.
constexpr int kSendTimeoutMs = 1000;

// Links by connection block. The block has no member for a link, so the
// links live here until their block's trace is closed (CloseRemoteTrace).
class LinkTable {
  public:
    RemoteTraceLink& Get(const acb* a) {
        std::lock_guard lock(mutex_);
        // operator[] inserts an empty slot for an unknown block, so the first Get creates the
        // link. Later Gets return the same heap object, whose address stays stable when the map
        // rehashes.
        auto& slot = links_[a];
        if (!slot) slot = std::make_unique<RemoteTraceLink>();
        return *slot;
    }
    void Remove(const acb* a) noexcept {
        std::unique_ptr<RemoteTraceLink> link;
        {
            std::lock_guard lock(mutex_);
            auto it = links_.find(a);
            if (it == links_.end()) return;
            // Moving the link out lets its destructor, which closes the socket, run at function
            // exit after the table lock is released.
            link = std::move(it->second);
            links_.erase(it);
        }
    }

  private:
    std::mutex mutex_;
    std::unordered_map<const acb*, std::unique_ptr<RemoteTraceLink>> links_;
};

LinkTable& Links() {
    static LinkTable table;
    return table;
}

// A receiver never sends: readable or hung up means it has gone away.
bool PeerGone(int sd) noexcept {
    pollfd p{sd, POLLIN, 0};
    // A zero timeout makes poll return at once. Any nonzero result counts as gone, including -1.
    return ::poll(&p, 1, 0) != 0;
}

}  // namespace

bool RemoteTraceConfigured(const acb& a) noexcept {
    const auto cfg = a.Settings();
    return cfg->trcthost[0] != '\0' && cfg->trctport > 0;
}

RemoteTarget RemoteTargetOf(const acb& a) {
    const auto cfg = a.Settings();
    RemoteTarget t;
    t.host = cfg->trcthost;
    t.port = cfg->trctport;
    t.ipv6 = (cfg->secsmode & secsmode::kIpv6) != 0;
    // A T5 of 0 gives a blocking connect. Any other T5 gives a fixed 1000 ms, not T5 itself.
    t.connectTimeoutMs = cfg->t5 == 0 ? 0 : 1000;
    t.retrySeconds = cfg->inter3;
    return t;
}

bool RemoteTraceLink::Connected() noexcept {
    std::lock_guard lock(mutex_);
    return ep_.sd() != 0;
}

void RemoteTraceLink::Close() noexcept {
    std::lock_guard lock(mutex_);
    CloseLocked();
}

void RemoteTraceLink::CloseLocked() noexcept {
    if (ep_.sd() != 0) QXNClose(&ep_);
}

bool RemoteTraceLink::EnsureConnected(const RemoteTarget& target) noexcept {
    // A socket open to another host, port or address family, or whose peer has gone, is closed so
    // that the code below reconnects.
    if (ep_.sd() != 0 && (host_ != target.host || port_ != target.port || ipv6_ != target.ipv6 ||
                          PeerGone(ep_.sd()))) {
        CloseLocked();
    }
    if (ep_.sd() != 0) return true;
    const std::int64_t now = MonotonicMs();
    // Example: with retrySeconds 60 and a failure at 10000 ms, a call at 65000 ms (55000 ≤ 60000)
    // returns false without trying, and a call at 70001 ms tries again. With retrySeconds 0, every
    // call tries.
    if (failed_ && target.retrySeconds > 0 &&
        now - failedAtMs_ <= std::int64_t{target.retrySeconds} * 1000) {
        return false;
    }

    const int flags = target.ipv6 ? kNetIPv6 : kNetIPv4;
    int rc = QXNCreateSocket(&ep_, flags, target.host.c_str());
    if (rc == 0)
        rc = QXNConnect(&ep_, flags, target.host.c_str(), target.port, target.connectTimeoutMs);
    if (rc != 0) {
        if (ep_.sd() != 0) QXNClose(&ep_);
        failed_ = true;
        failedAtMs_ = MonotonicMs();
        return false;
    }
    // 1000 ms becomes {1 s, 0 µs}. Each blocking send is bounded, so a stalled receiver ends as a
    // failed send instead of holding the caller.
    timeval tv{kSendTimeoutMs / 1000, (kSendTimeoutMs % 1000) * 1000};
    ::setsockopt(ep_.sd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    failed_ = false;
    host_ = target.host;
    port_ = target.port;
    ipv6_ = target.ipv6;
    return true;
}

bool RemoteTraceLink::Send(const RemoteTarget& target, std::string_view line) noexcept {
    std::lock_guard lock(mutex_);
    if (!EnsureConnected(target)) return false;
    std::size_t sent = 0;
    // Loops over partial sends. A zero or negative count closes the socket so that the next Send
    // reconnects.
    while (sent < line.size()) {
        const int n = QXNSend(&ep_, line.data() + sent, static_cast<int>(line.size() - sent));
        if (n <= 0) {
            CloseLocked();
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

RemoteTraceLink& RemoteLinkOf(const acb& a) {
    return Links().Get(&a);
}

void CloseRemoteTrace(const acb& a) noexcept {
    Links().Remove(&a);
}

}  // namespace qx
