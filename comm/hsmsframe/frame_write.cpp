#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <shared_mutex>

#include "comm/commtrace/message_trace.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/hsmsframe/frame_errors.h"
#include "comm/hsmsframe/hsms_frame.h"
#include "net/tcp/socket_util.h"
#include "util/base/clock.h"
#include "util/base/result.h"

namespace qx {
namespace {

constexpr std::size_t kHeaderSize = 10;
// Largest body whose length field (body + 10) fits 32 bits signed on every peer.
constexpr std::size_t kMaxBody = 0x7FFFFFFF - kHeaderSize;

// What may end a write that the peer does not take: T8 without progress, the
// sender's T3 over the whole write (data messages), the link's wake-up (stop,
// shutdown) and the application's abort of the writes in progress.
class WriteLimits {
  public:
    WriteLimits(const acb& a, bool data) noexcept
        : a_(a),
          gate_((a.acbu != nullptr ? *a.acbu : a).sendgate),
          generation_(gate_.AbortGeneration()),
          t8_ms_(a.Settings()->t8 > 0 ? FrameTimeoutMs(a.Settings()->t8) : 0),
          t3_ms_(data && a.Settings()->t3 > 0 ? FrameTimeoutMs(a.Settings()->t3) : 0) {}

    // Bytes moved: T8 counts from the next wait.
    void Progress() noexcept { moved_ = true; }

    // Waits until the socket takes bytes again. Returns 0, or the result that
    // ends the write: -988 (T8), -983 (T3), -4 (stop or shutdown), -971 (abort).
    SysResult WaitWritable(int fd) noexcept {
        const std::int64_t now = MonotonicMs();
        if (start_ == 0) start_ = now;
        if (moved_ || last_ == 0) last_ = now;
        moved_ = false;
        for (;;) {
            if (gate_.AbortGeneration() != generation_) return SysResult::Code(kFrameAborted);
            std::int64_t until = INT64_MAX;
            int expiry = kOk;
            if (t8_ms_ > 0) {
                until = last_ + t8_ms_;
                expiry = kT8Timeout;
            }
            if (t3_ms_ > 0 && start_ + t3_ms_ < until) {
                until = start_ + t3_ms_;
                expiry = kT3Timeout;
            }
            int wait = -1;
            if (expiry != kOk) {
                const std::int64_t left = until - MonotonicMs();
                if (left <= 0) return SysResult::Code(expiry);
                wait = static_cast<int>(std::min<std::int64_t>(left, INT_MAX));
            }
            pollfd fds[3] = {{fd, POLLOUT, 0},
                             {a_.net.wake.Fd(), POLLIN, 0},
                             {gate_.AbortEvent().Fd(), POLLIN, 0}};
            if (PollRestart(fds, 3, wait) < 0) return SysResult::LastError();
            if (fds[1].revents & POLLIN) return SysResult::Code(kTerminate);
            if (fds[2].revents & POLLIN) {
                if (gate_.AbortGeneration() != generation_) return SysResult::Code(kFrameAborted);
                // An abort meant for an earlier write; the generation is read
                // again after the clear, so a new abort cannot slip through.
                gate_.AbortEvent().Clear();
                continue;
            }
            if (fds[0].revents != 0) return {};
        }
    }

  private:
    const acb& a_;
    const SendGate& gate_;
    const std::uint32_t generation_;
    const int t8_ms_;
    const int t3_ms_;
    std::int64_t start_ = 0;
    std::int64_t last_ = 0;
    bool moved_ = false;
};

bool EndsTheStream(SysResult rc) noexcept {
    return rc.Is(kT8Timeout) || rc.Is(kT3Timeout) || rc.Is(kFrameAborted);
}

// Sends both parts completely without blocking the thread: a socket that
// takes nothing is waited on within the limits. A send interrupted part-way
// goes on with the rest, so that a frame is never left half on the wire
// unless the write fails.
SysResult SendAll(int fd, iovec* iov, int count, WriteLimits& limits) noexcept {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    while (msg.msg_iovlen > 0) {
        const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (const SysResult rc = limits.WaitWritable(fd); rc.failed()) return rc;
                continue;
            }
            return MapSocketError(errno > 0 ? SysResult::Errno(errno)
                                            : SysResult::Code(kFrameShortWrite));
        }
        if (n == 0) return SysResult::Code(kFrameShortWrite);
        limits.Progress();
        auto left = static_cast<std::size_t>(n);
        while (msg.msg_iovlen > 0 && left >= msg.msg_iov->iov_len) {
            left -= msg.msg_iov->iov_len;
            ++msg.msg_iov;
            --msg.msg_iovlen;
        }
        if (msg.msg_iovlen > 0) {
            msg.msg_iov->iov_base = static_cast<char*>(msg.msg_iov->iov_base) + left;
            msg.msg_iov->iov_len -= left;
        }
    }
    return {};
}

}  // namespace
}  // namespace qx

using namespace qx;

int TCPWrite(acb& a, const SecsHeader& head, std::span<const std::uint8_t> body,
             std::source_location where) noexcept {
    std::shared_lock in_use(a.net.use);
    const int fd = a.net.fd.load();
    SysResult rc;
    if (body.size() > kMaxBody) {
        rc = SysResult::Code(kTooLarge);
    } else if (fd <= 0) {
        rc = SysResult::Code(kNotOpen);
    } else {
        TraceMessage(a, kTraceSend, &head, body, static_cast<int>(body.size()), kFrameTraceLevel,
                     nullptr, where);
        std::uint8_t prefix[kHsmsPrefixSize];
        const auto total = static_cast<std::uint32_t>(body.size() + kHeaderSize);
        prefix[0] = static_cast<std::uint8_t>(total >> 24);
        prefix[1] = static_cast<std::uint8_t>(total >> 16);
        prefix[2] = static_cast<std::uint8_t>(total >> 8);
        prefix[3] = static_cast<std::uint8_t>(total);
        HeaderToWireHsms(head, std::span<std::uint8_t, 10>(prefix + 4, kHeaderSize));
        iovec iov[2] = {{prefix, sizeof prefix},
                        {const_cast<std::uint8_t*>(body.data()), body.size()}};
        WriteLimits limits(a, head.SType() == 0);
        rc = SendAll(fd, iov, body.empty() ? 1 : 2, limits);
        if (EndsTheStream(rc)) a.net.write_cut.store(FrameReturn(rc));
    }
    if (rc.failed()) {
        TraceMessage(a, kTraceSend, &head, {}, rc, kFrameTraceLevel, nullptr, where);
        return FrameReturn(rc);
    }
    return static_cast<int>(body.size());
}
