/*
 * Acts as a scripted HSMS peer over loopback TCP, either connecting to the engine or listening and
 * accepting from it. The free functions build control and data headers and the length-prefixed
 * wire frame. HsmsPeer holds one connection descriptor and one listening descriptor. Send and
 * SendRaw write whole frames or arbitrary bytes. Expect, WaitClosed and Silent read against
 * deadlines, so a test can both drive the engine and check what it sends or withholds.
 */
#include "tests/support/hsms_peer/hsms_peer.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "tests/support/wait/wait.h"

namespace qx::test {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The result is clamped at 0 because poll treats a negative timeout as wait forever. An
    // expired deadline therefore becomes an immediate check.
    return static_cast<int>(std::max<long long>(left, 0));
}

sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

void NoDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

SecsHeader ControlHead(int stype, std::uint16_t session, std::uint32_t system_bytes, int byte2,
                       int byte3) {
    SecsHeader h;
    h.device = session;
    // In a control header, the stream and function fields carry bytes 2 and 3 of the header, and
    // PType stays 0.
    h.stream = static_cast<std::uint8_t>(byte2);
    h.function = static_cast<std::uint8_t>(byte3);
    h.byte5 = static_cast<std::uint8_t>(stype);
    h.SetSystemBytes(system_bytes);
    return h;
}

SecsHeader DataHead(int device, int stream, int function, bool wbit, std::uint32_t system_bytes) {
    SecsHeader h;
    h.device = static_cast<std::uint16_t>(device);
    // The stream keeps its low 7 bits, and the W-bit is bit 7. Stream 6 with wbit becomes 0x86.
    h.stream = static_cast<std::uint8_t>((stream & 0x7F) | (wbit ? 0x80 : 0));
    h.function = static_cast<std::uint8_t>(function);
    h.SetSystemBytes(system_bytes);
    return h;
}

std::vector<std::uint8_t> WireFrame(const SecsHeader& head, std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> out(14 + body.size());
    // The length includes the 10 header bytes. An empty body gives 00 00 00 0A and a 14-byte
    // frame.
    const auto length = static_cast<std::uint32_t>(body.size() + 10);
    out[0] = static_cast<std::uint8_t>(length >> 24);
    out[1] = static_cast<std::uint8_t>(length >> 16);
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    HeaderToWireHsms(head, std::span<std::uint8_t, 10>(out.data() + 4, 10));
    std::copy(body.begin(), body.end(), out.begin() + 14);
    return out;
}

HsmsPeer::~HsmsPeer() {
    Close();
    if (listen_fd_ >= 0) ::close(listen_fd_);
}

bool HsmsPeer::Connect(int port, int timeout_ms) {
    // Any earlier connection is dropped before the new attempt.
    Close();
    const sockaddr_in addr = Loopback(port);
    bool failed = false;
    // The listener may not be up yet: try again until it accepts the connect.
    const bool connected = PollUntil(
        [&] {
            fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            // A socket failure ends the retries with failed set, so Connect reports false even
            // though the predicate returned true.
            if (fd_ < 0) return failed = true;
            if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
                return true;
            }
            // Each failed attempt closes its socket, and the next try creates a fresh one.
            Close();
            return false;
        },
        std::chrono::milliseconds(timeout_ms));
    if (!connected || failed) return false;
    NoDelay(fd_);
    return true;
}

int HsmsPeer::Listen(int port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    // SO_REUSEADDR lets a fixed port be bound again while an earlier connection on it lingers.
    if (listen_fd_ >= 0) ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = Loopback(port);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listen_fd_, 4) != 0 ||
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return 0;
    }
    // With port 0 the system chooses the port, and getsockname reports which one.
    return ntohs(addr.sin_port);
}

bool HsmsPeer::Accept(int timeout_ms) {
    pollfd p{listen_fd_, POLLIN, 0};
    // Waiting for the listener to become readable first keeps accept4 from blocking past
    // timeout_ms.
    if (::poll(&p, 1, timeout_ms) <= 0) return false;
    // A previous connection is closed only once a new one is pending, so a timed-out Accept leaves
    // it intact.
    Close();
    fd_ = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd_ >= 0) NoDelay(fd_);
    return fd_ >= 0;
}

bool HsmsPeer::Send(const SecsHeader& head, std::span<const std::uint8_t> body) {
    const auto bytes = WireFrame(head, body);
    return SendRaw(bytes);
}

bool HsmsPeer::SendRaw(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL makes a send to a closed engine return an error instead of raising SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool HsmsPeer::ReadExact(std::uint8_t* p, std::size_t n, int timeout_ms) {
    // A single deadline covers the whole read, however many partial recv calls it takes.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (n > 0) {
        pollfd pf{fd_, POLLIN, 0};
        if (::poll(&pf, 1, MsLeft(deadline)) <= 0) return false;
        const ssize_t got = ::recv(fd_, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

std::optional<PeerFrame> HsmsPeer::Expect(int timeout_ms) {
    if (fd_ < 0) return std::nullopt;
    std::uint8_t prefix[14];
    // The 14-byte prefix is the 4-byte length followed by the 10-byte header.
    if (!ReadExact(prefix, sizeof prefix, timeout_ms)) return std::nullopt;
    const std::uint32_t length = (std::uint32_t{prefix[0]} << 24) |
                                 (std::uint32_t{prefix[1]} << 16) |
                                 (std::uint32_t{prefix[2]} << 8) | prefix[3];
    PeerFrame f;
    f.head = HeaderFromWireHsms(std::span<const std::uint8_t, 10>(prefix + 4, 10));
    // A length below 10 cannot hold the header, so the frame is rejected after its prefix has been
    // consumed.
    if (length < 10) return std::nullopt;
    // The body is the length minus the header. Length 16 reads 6 more bytes, and length 10 reads
    // none.
    f.body.resize(length - 10);
    if (!f.body.empty() && !ReadExact(f.body.data(), f.body.size(), timeout_ms)) {
        return std::nullopt;
    }
    return f;
}

bool HsmsPeer::WaitClosed(int timeout_ms) {
    if (fd_ < 0) return true;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    std::uint8_t scratch[4096];
    for (;;) {
        pollfd pf{fd_, POLLIN, 0};
        if (::poll(&pf, 1, MsLeft(deadline)) <= 0) return false;
        const ssize_t got = ::recv(fd_, scratch, sizeof scratch, 0);
        // recv returns 0 on an orderly close and a negative value on a reset; both count as
        // closed. Data that arrives first is discarded.
        if (got <= 0) return true;
    }
}

bool HsmsPeer::Silent(int ms) {
    pollfd pf{fd_, POLLIN, 0};
    // Only a timeout returns 0. Data or a closed connection makes the socket readable, so neither
    // counts as silent.
    return ::poll(&pf, 1, ms) == 0;
}

void HsmsPeer::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace qx::test
