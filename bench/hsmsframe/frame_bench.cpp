// Round trips per second over loopback: TCPWrite/TCPRead against an echo peer
// that also uses them, next to a raw TCP ping-pong of the same frame sizes.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "comm/hsmsframe/hsms_frame.h"

namespace qx {
namespace {

// Bytes before each raw body: a 4-byte big-endian length, then 10 header bytes left zero; the
// length counts the header and the body.
constexpr int kPrefix = 14;

struct Pair {
    int a = -1;
    int b = -1;
};

// Binding port 0 lets the kernel choose a free port, which getsockname reads back for connect. The
// connect completes against the backlog of 1 before accept4 runs, so one thread is enough.
// TCP_NODELAY sends each small frame at once instead of holding it back.
Pair LoopbackPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(listener, 1) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error("listen");
    }
    Pair p;
    p.a = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(p.a, reinterpret_cast<sockaddr*>(&addr), len) != 0)
        throw std::runtime_error("connect");
    p.b = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(listener);
    const int one = 1;
    ::setsockopt(p.a, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(p.b, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return p;
}

// The 65536-byte message limit matches the 65536-byte buffers both peers read into; fd passes into
// the block through a moved SocketBlock.
std::unique_ptr<acb> Block(int fd) {
    auto a = std::make_unique<acb>();
    a->EditSettings([&](qx::AcbSettings& cfg) { cfg.secsmode = 0x1; });
    a->xmsgsize = 65536;
    a->EditSettings([&](qx::AcbSettings& cfg) { cfg.t8 = 5; });
    SocketBlock ep;
    ep.fd.reset(fd);
    ep.count = 1;
    HsmsAttachSocket(*a, std::move(ep));
    return a;
}

void FrameRoundTrip(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const Pair p = LoopbackPair();
    auto client = Block(p.a);
    auto server = Block(p.b);
    // The echo answers each frame with the same header and body and function + 1. Its loop ends
    // only when a read or write fails, so the join below relies on the client shutdown making the
    // server's read fail.
    std::thread echo([&] {
        std::vector<std::uint8_t> body(65536);
        SecsHeader h;
        for (;;) {
            const int n = TCPRead(*server, h, body, 65536, 0);
            if (n < 0) return;
            h.function = static_cast<std::uint8_t>(h.function + 1);
            if (TCPWrite(*server, h, std::span(body).first(static_cast<std::size_t>(n))) < 0)
                return;
        }
    });
    std::vector<std::uint8_t> out(size, 0x5A);
    std::vector<std::uint8_t> in(65536);
    SecsHeader h;
    h.device = 1;
    h.stream = 0x81;
    h.function = 1;
    for (auto _ : state) {
        if (TCPWrite(*client, h, out) < 0 || TCPRead(*client, h, in, 65536, -5000) < 0) {
            state.SkipWithError("round trip failed");
            break;
        }
        // TCPRead put the reply header into h, with function 2 from the echo, so function is reset
        // to keep every request the same.
        h.function = 1;
    }
    ::shutdown(p.a, SHUT_RDWR);
    // The echo thread uses the server block until join returns, so detaching comes after it.
    echo.join();
    HsmsDetachSocket(*client);  // the blocks own p.a and p.b
    HsmsDetachSocket(*server);
    state.SetItemsProcessed(state.iterations());
    // kIsRate divides iterations by the elapsed wall time, which UseRealTime selects, giving round
    // trips per second across both threads.
    state.counters["round_trips/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

bool RecvAll(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t got = ::recv(fd, p, n, 0);
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
    }
    return true;
}

// The same frames by hand: one gather send, a prefix read and a body read.
bool RawSend(int fd, std::uint8_t* prefix, std::vector<std::uint8_t>& body, std::size_t n) {
    // Prefix and body go out in one sendmsg, or only the prefix when n is 0. A send shorter than
    // kPrefix + n counts as failure, and MSG_NOSIGNAL returns an error instead of raising SIGPIPE
    // when the peer has closed.
    iovec iov[2] = {{prefix, kPrefix}, {body.data(), n}};
    msghdr msg{};
    msg.msg_iov = iov;
    msg.msg_iovlen = n > 0 ? 2 : 1;
    return ::sendmsg(fd, &msg, MSG_NOSIGNAL) == static_cast<ssize_t>(kPrefix + n);
}

// Removes the 10 header bytes that the length includes: a 10240-byte body travels as 10250 and
// decodes back to 10240.
std::size_t BodyLength(const std::uint8_t* prefix) {
    const std::uint32_t len = (std::uint32_t{prefix[0]} << 24) | (std::uint32_t{prefix[1]} << 16) |
                              (std::uint32_t{prefix[2]} << 8) | prefix[3];
    return len - 10;
}

void RawRoundTrip(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    const Pair p = LoopbackPair();
    std::thread echo([&] {
        std::uint8_t prefix[kPrefix];
        std::vector<std::uint8_t> body(65536);
        while (RecvAll(p.b, prefix, kPrefix)) {
            const std::size_t n = BodyLength(prefix);
            if (!RecvAll(p.b, body.data(), n) || !RawSend(p.b, prefix, body, n)) return;
        }
    });
    std::vector<std::uint8_t> body(65536, 0x5A);
    std::uint8_t prefix[kPrefix] = {};
    for (auto _ : state) {
        // The prefix is rewritten each iteration because the reply's prefix was read into the same
        // array; size 0 gives length 10, a header-only frame.
        const auto len = static_cast<std::uint32_t>(size + 10);
        prefix[0] = static_cast<std::uint8_t>(len >> 24);
        prefix[1] = static_cast<std::uint8_t>(len >> 16);
        prefix[2] = static_cast<std::uint8_t>(len >> 8);
        prefix[3] = static_cast<std::uint8_t>(len);
        if (!RawSend(p.a, prefix, body, size) || !RecvAll(p.a, prefix, kPrefix) ||
            !RecvAll(p.a, body.data(), BodyLength(prefix))) {
            state.SkipWithError("round trip failed");
            break;
        }
    }
    ::shutdown(p.a, SHUT_RDWR);
    echo.join();
    ::close(p.a);
    ::close(p.b);
    state.SetItemsProcessed(state.iterations());
    state.counters["round_trips/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(FrameRoundTrip)->Arg(0)->Arg(10240)->UseRealTime();
BENCHMARK(RawRoundTrip)->Arg(0)->Arg(10240)->UseRealTime();

}  // namespace
}  // namespace qx
