#include "bench/support/raw_tcp_pair.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>

namespace qx::bench {
namespace {

constexpr std::size_t kFrameSize = 14;

bool ReadFull(int fd, std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        const ssize_t r = ::recv(fd, p, n, 0);
        if (r <= 0) return false;
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

RawTcpPair::RawTcpPair() {
    FdHandle listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener.get(), 1) != 0 ||
        ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return;
    }
    client_ = FdHandle(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (::connect(client_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    server_ = FdHandle(::accept(listener.get(), nullptr, nullptr));
    if (!server_.valid()) return;
    const int one = 1;
    for (int fd : {client_.get(), server_.get()})
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Both ends on the core the caller runs on now.
    cpu_set_t one_cpu;
    CPU_ZERO(&one_cpu);
    const int cpu = ::sched_getcpu();
    if (cpu >= 0 && ::sched_getaffinity(0, sizeof caller_cpus_, &caller_cpus_) == 0) {
        CPU_SET(cpu, &one_cpu);
        pinned_ = ::sched_setaffinity(0, sizeof one_cpu, &one_cpu) == 0;
    }
    echo_ = std::thread([fd = server_.get()] {
        std::uint8_t frame[kFrameSize];
        while (ReadFull(fd, frame, sizeof frame))
            if (::send(fd, frame, sizeof frame, MSG_NOSIGNAL) != sizeof frame) break;
    });
}

RawTcpPair::~RawTcpPair() {
    if (client_.valid()) ::shutdown(client_.get(), SHUT_RDWR);
    if (echo_.joinable()) echo_.join();
    if (pinned_) (void)::sched_setaffinity(0, sizeof caller_cpus_, &caller_cpus_);
}

double RawTcpPair::RoundTripUs() {
    std::uint8_t frame[kFrameSize] = {0, 0, 0, 10, 0, 1, 0x81, 1, 0, 0, 0, 0, 0, 1};
    const auto start = std::chrono::steady_clock::now();
    if (::send(client_.get(), frame, sizeof frame, MSG_NOSIGNAL) != sizeof frame ||
        !ReadFull(client_.get(), frame, sizeof frame)) {
        return -1;
    }
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
        .count();
}

}  // namespace qx::bench
