#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <shared_mutex>
#include <vector>

#include "comm/commtrace/message_trace.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/hsmsframe/frame_errors.h"
#include "comm/hsmsframe/hsms_frame.h"
#include "net/tcp/socket.h"
#include "net/tcp/socket_fd.h"
#include "util/base/brief_watch.h"
#include "util/base/clock.h"
#include "util/base/result.h"

namespace qx {
namespace {

constexpr int kHeaderSize = 10;

// Takes what is already there without waiting; an empty socket is watched
// briefly (an answer is often microseconds away), then costs a readiness wait
// (RecvOn, which also ends on the link's wake-up).
SysResult RecvSome(int sd, const WakeEvent& wake, std::uint8_t* p, int n, int wait_ms) noexcept {
    ssize_t got = -1;
    int error = 0;
    const auto take = [&] {
        got = recv(sd, p, static_cast<std::size_t>(n), MSG_DONTWAIT);
        error = got < 0 ? errno : 0;
        return got >= 0 || (error != EAGAIN && error != EWOULDBLOCK && error != EINTR);
    };
    if (take() || WatchBriefly(take)) {
        if (got > 0) return SysResult::Count(static_cast<int>(got));
        return got == 0 ? SysResult::Code(kPeerClosed) : SysResult::Errno(error);
    }
    return RecvOn(sd, p, n, wait_ms, &wake);
}

int T8Ms(const acb& a) noexcept {
    const auto cfg = a.Settings();
    return cfg->t8 > 0 ? FrameTimeoutMs(cfg->t8) : 0;
}

// The not-selected deadline of one read. It ends the read once it has passed
// while the link is still not selected, however steadily bytes arrive; a link
// selected in the meantime drops it.
class Unselected {
  public:
    Unselected(const acb& a, std::int64_t deadline_ms) noexcept : a_(a), at_(deadline_ms) {}

    // kT7Timeout when the deadline has passed on a link that is not selected.
    int Check() noexcept {
        if (at_ <= 0 || MonotonicMs() < at_) return kOk;
        if (a_.xstat.load() != kSelected) return kT7Timeout;
        at_ = 0;
        return kOk;
    }
    // Shortens a wait (0: no limit) to the deadline; `cut` tells whether it did.
    int Bound(int wait_ms, bool& cut) const noexcept {
        cut = false;
        if (at_ <= 0) return wait_ms;
        const std::int64_t left = std::max<std::int64_t>(at_ - MonotonicMs(), 1);
        if (wait_ms > 0 && wait_ms <= left) return wait_ms;
        cut = true;
        return static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
    }

  private:
    const acb& a_;
    std::int64_t at_;
};

// Reads exactly n bytes, each wait for data limited by wait_ms (0: no limit).
// Returns 0, -988 when a wait runs out, -987 at the not-selected deadline, or
// the socket's result.
SysResult ReadFull(int sd, const WakeEvent& wake, std::uint8_t* p, std::int64_t n, int wait_ms,
             Unselected& t7) noexcept {
    while (n > 0) {
        if (const int rc = t7.Check(); rc != kOk) return SysResult::Code(rc);
        bool cut = false;
        const int wait = t7.Bound(wait_ms, cut);
        const int ask = static_cast<int>(std::min<std::int64_t>(n, kFrameDiscardPiece));
        const SysResult got = RecvSome(sd, wake, p, ask, wait);
        if (got.Is(kTimeLimit)) {
            if (cut) continue;
            return SysResult::Code(kT8Timeout);
        }
        if (got.failed()) return MapSocketError(got);
        p += got.count();
        n -= got.count();
    }
    return {};
}

// Reads and drops n bytes in pieces of at most kFrameDiscardPiece bytes.
SysResult Discard(int sd, const WakeEvent& wake, std::int64_t n, int wait_ms,
                  Unselected& t7) noexcept {
    try {
        std::vector<std::uint8_t> scratch(
            static_cast<std::size_t>(std::min<std::int64_t>(n, kFrameDiscardPiece)));
        while (n > 0) {
            const std::int64_t piece = std::min<std::int64_t>(n, kFrameDiscardPiece);
            const SysResult rc = ReadFull(sd, wake, scratch.data(), piece, wait_ms, t7);
            if (rc.failed()) return rc;
            n -= piece;
        }
        return {};
    } catch (...) {
        return SysResult::Code(kNoMemory);
    }
}

// Completes the frame prefix. A time limit keeps what arrived for the next
// call; any other failure forgets it (the stream is lost with the socket).
// Once the first byte of a frame is in, each further prefix byte is due
// within T8 like a body byte, across calls: a peer stalled inside the prefix
// ends the connection instead of holding it.
SysResult ReadPrefix(acb& a, int sd, int wait_ms, Unselected& t7) noexcept {
    HsmsLink& l = a.net;
    if (l.prefix_fd != sd) {
        l.prefix_fd = sd;
        l.prefix_have = 0;
    }
    const int t8 = T8Ms(a);
    while (l.prefix_have < kHsmsPrefixSize) {
        if (const int rc = t7.Check(); rc != kOk) {
            l.prefix_have = 0;
            return SysResult::Code(rc);
        }
        int wait = wait_ms;
        bool t8_bounds = false;
        if (l.prefix_have > 0 && t8 > 0) {
            const std::int64_t left = l.prefix_last_ms + t8 - MonotonicMs();
            if (left <= 0) {
                l.prefix_have = 0;
                return SysResult::Code(kT8Timeout);
            }
            if (wait <= 0 || left <= wait) {
                wait = static_cast<int>(left);
                t8_bounds = true;
            }
        }
        bool cut = false;
        wait = t7.Bound(wait, cut);
        const SysResult got =
            RecvSome(sd, l.wake, l.prefix + l.prefix_have, kHsmsPrefixSize - l.prefix_have, wait);
        if (got.Is(kTimeLimit)) {
            if (cut) continue;
            if (!t8_bounds) return SysResult::Code(kPollTimeout);
            l.prefix_have = 0;
            return SysResult::Code(kT8Timeout);
        }
        if (got.failed()) {
            l.prefix_have = 0;
            return MapSocketError(got);
        }
        l.prefix_have += got.count();
        l.prefix_last_ms = MonotonicMs();
    }
    l.prefix_have = 0;
    return {};
}

std::int64_t FrameLength(const std::uint8_t* prefix) noexcept {
    return (std::int64_t{prefix[0]} << 24) | (std::int64_t{prefix[1]} << 16) |
           (std::int64_t{prefix[2]} << 8) | std::int64_t{prefix[3]};
}

SysResult Fail(acb& a, const SecsHeader* head, SysResult result,
               const std::source_location& where) noexcept {
    if (a.fshut.load() == 0 && !result.Is(kTerminate)) {
        TraceMessage(a, kTraceReceive, head, {}, result, kFrameTraceLevel, nullptr, where);
    }
    return result;
}

}  // namespace
}  // namespace qx

using namespace qx;

int TCPRead(acb& a, SecsHeader& head, std::span<std::uint8_t> body, int capacity, int timeout,
            std::source_location where) noexcept {
    return FrameReturn(HsmsReadFrame(a, head, body, capacity, timeout, 0, where));
}

SysResult qx::HsmsReadFrame(acb& a, SecsHeader& head, std::span<std::uint8_t> body, int capacity,
                      int timeout, std::int64_t unselected_deadline_ms,
                      std::source_location where) noexcept {
    SetStep(a.xerr1, 0);
    const int wait_ms = FrameTimeoutMs(timeout);
    std::shared_lock in_use(a.net.use);
    const int fd = a.net.fd.load();
    if (fd <= 0) return Fail(a, nullptr, SysResult::Code(kNotOpen), where);

    Unselected t7(a, unselected_deadline_ms);
    if (const SysResult rc = ReadPrefix(a, fd, wait_ms, t7); rc.failed()) {
        return rc.Is(kPollTimeout) ? rc : Fail(a, nullptr, rc, where);
    }
    std::uint8_t prefix[kHsmsPrefixSize];
    std::memcpy(prefix, a.net.prefix, sizeof prefix);
    head = HeaderFromWireHsms(std::span<const std::uint8_t, 10>(prefix + 4, kHeaderSize));
    const std::int64_t length = FrameLength(prefix) - kHeaderSize;
    if (length < 0) return Fail(a, &head, SysResult::Code(kFrameBadLength), where);
    if (length == 0) {
        TraceMessage(a, kTraceReceive, &head, {}, 0, kFrameTraceLevel, nullptr, where);
        return SysResult::Count(0);
    }

    std::int64_t limit = std::min<std::int64_t>(capacity, static_cast<std::int64_t>(body.size()));
    if (a.xmsgsize > 0) limit = std::min<std::int64_t>(limit, a.xmsgsize);
    limit = std::max<std::int64_t>(limit, 0);
    const std::int64_t stored = std::min(length, limit);
    const std::int64_t excess = length - stored;

    const int t8 = T8Ms(a);
    if (const SysResult rc = ReadFull(fd, a.net.wake, body.data(), stored, t8, t7); rc.failed()) {
        return Fail(a, &head, rc, where);
    }
    if (excess > 0) {
        SetStep(a.xerr1, kTooLarge);
        if (const SysResult rc = Discard(fd, a.net.wake, excess, t8, t7); rc.failed()) {
            return Fail(a, &head, rc, where);
        }
    }
    const int n = static_cast<int>(stored);
    TraceMessage(a, kTraceReceive, &head, body.first(static_cast<std::size_t>(n)), n,
                 kFrameTraceLevel, nullptr, where);
    return SysResult::Count(n);
}
