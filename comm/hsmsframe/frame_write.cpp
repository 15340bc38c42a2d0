#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <shared_mutex>

#include "comm/commtrace/message_trace.h"
#include "comm/commtrace/trace_kind.h"
#include "comm/hsmsframe/frame_errors.h"
#include "comm/hsmsframe/hsms_frame.h"
#include "util/base/result.h"

namespace qx {
namespace {

constexpr std::size_t kHeaderSize = 10;
// Largest body whose length field (body + 10) fits 32 bits signed on every peer.
constexpr std::size_t kMaxBody = 0x7FFFFFFF - kHeaderSize;

// Sends both parts completely. A send interrupted part-way goes on with the
// rest, so that a frame is never left half on the wire.
int SendAll(int fd, iovec* iov, int count) noexcept {
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<std::size_t>(count);
    while (msg.msg_iovlen > 0) {
        const ssize_t n = sendmsg(fd, &msg, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return MapSocketError(errno > 0 ? -errno : kFrameShortWrite);
        }
        if (n == 0) return kFrameShortWrite;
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
    return kOk;
}

}  // namespace
}  // namespace qx

using namespace qx;

int TCPWrite(acb& a, const SecsHeader& head, std::span<const std::uint8_t> body,
             std::source_location where) noexcept {
    std::shared_lock in_use(a.net.use);
    const int fd = a.net.fd.load();
    int rc = kOk;
    if (body.size() > kMaxBody) {
        rc = kTooLarge;
    } else if (fd <= 0) {
        rc = kNotOpen;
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
        rc = SendAll(fd, iov, body.empty() ? 1 : 2);
    }
    if (rc != kOk) {
        TraceMessage(a, kTraceSend, &head, {}, rc, kFrameTraceLevel, nullptr, where);
        return rc;
    }
    return static_cast<int>(body.size());
}
