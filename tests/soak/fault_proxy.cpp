/*
 * Relays each TCP connection accepted on loopback to a new connection to the target port, and
 * applies faults that other threads request: a one-bit flip, dropped bytes, a dropped
 * one-character chunk, a pause of all traffic, a cut of every link, and a storm of HSMS
 * Linktest.req. Requests only change counters or flags under mu_ and then write the eventfd so
 * that the relay thread's poll returns. Run alone accepts, forwards and drops links, and Forward
 * applies the pending faults to each chunk it reads. A FrameTrack per direction keeps injected
 * frames between the client's frames and counts the answers that WaitStormAnswered waits on.
 */
#include "tests/soak/fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace qx::soak {
namespace {

// Port 0 lets bind pick a free port.
sockaddr_in Loopback(int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    return addr;
}

// Turns off Nagle batching, so a small chunk such as a single ACK character goes out at once.
void NoDelay(int fd) {
    const int one = 1;
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Writes everything; the peers read continuously, so a short wait is enough.
bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
    while (n > 0) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE; a partial send advances and loops.
        const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
        if (w > 0) {
            p += w;
            n -= static_cast<std::size_t>(w);
        } else if (w < 0 && (errno == EINTR || errno == EAGAIN)) {
            // Waits up to one second for room; a timeout or poll error gives false, which callers
            // treat as the link having ended.
            pollfd out{fd, POLLOUT, 0};
            if (::poll(&out, 1, 1000) <= 0) return false;
        } else {
            return false;
        }
    }
    return true;
}

constexpr std::uint32_t kStormMark = 0xFEED0000;  // upper half of the storm's system bytes
constexpr int kSTypeLinktestReq = 5;
constexpr int kSTypeLinktestRsp = 6;
constexpr std::size_t kPrefixSType = 9;  // in the 14-byte prefix: 4 length bytes, then the header
constexpr std::size_t kPrefixSystem = 10;

// 14 bytes: length 10, then a header whose byte at kPrefixSType is the request type and whose last
// four bytes carry `system` big-endian.
std::vector<std::uint8_t> LinktestFrame(std::uint32_t system) {
    return {0,
            0,
            0,
            10,
            0xFF,
            0xFF,
            0,
            0,
            0,
            kSTypeLinktestReq,
            static_cast<std::uint8_t>(system >> 24),
            static_cast<std::uint8_t>(system >> 16),
            static_cast<std::uint8_t>(system >> 8),
            static_cast<std::uint8_t>(system)};
}

}  // namespace

// On any setup failure it returns without starting the thread, so ok() is false and port() stays
// 0; getsockname reads back the port bind chose.
FaultProxy::FaultProxy(int target_port) : target_(target_port) {
    listen_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!listen_ || !wake_) return;
    const int one = 1;
    (void)::setsockopt(listen_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr = Loopback(0);
    socklen_t len = sizeof addr;
    if (::bind(listen_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listen_.get(), 4) != 0 ||
        ::getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { Run(); });
}

// stop_ is set before the wake, so Run sees it at the top of its next round and returns; join
// waits for that.
FaultProxy::~FaultProxy() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    Wake();
    if (thread_.joinable()) thread_.join();
}

// Makes the eventfd readable so a blocked poll in Run returns; Run reads it back to zero.
void FaultProxy::Wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
}

// Requests add up: two calls flip a bit in each of the next two chunks read in that direction.
void FaultProxy::CorruptNext(Direction d) {
    std::lock_guard lock(mu_);
    ++corrupt_[static_cast<int>(d)];
}

void FaultProxy::DropNext(Direction d, int bytes) {
    std::lock_guard lock(mu_);
    drop_[static_cast<int>(d)] += bytes;
}

// A later call replaces the pending character instead of queuing it; -1 means none, and no byte
// matches it.
void FaultProxy::DropNextChar(Direction d, std::uint8_t c) {
    std::lock_guard lock(mu_);
    dropChar_[static_cast<int>(d)] = c;
}

// A new pause replaces the deadline rather than extending it, and is counted when requested.
void FaultProxy::Pause(std::chrono::milliseconds span) {
    {
        std::lock_guard lock(mu_);
        pausedUntil_ = std::chrono::steady_clock::now() + span;
        ++stats_.pauses;
    }
    Wake();
}

void FaultProxy::CutAll() {
    {
        std::lock_guard lock(mu_);
        cut_ = true;
    }
    Wake();
}

// The wake makes Run try InjectStorm on every link even when no traffic arrives.
void FaultProxy::StormLinktests(int n) {
    {
        std::lock_guard lock(mu_);
        storm_ += n;
    }
    Wake();
}

bool FaultProxy::WaitStormAnswered(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return stormCv_.wait_for(lock, limit, [&] {
        return storm_ == 0 && stats_.linktestsAnswered >= stats_.linktestsSent;
    });
}

// All pending requests go to the first link found between client frames; mid-frame nothing is
// written, so an injected frame never splits one. Returns false only when the write fails.
bool FaultProxy::InjectStorm(Link& link) {
    int n = 0;
    std::uint32_t first = 0;
    {
        std::lock_guard lock(mu_);
        if (storm_ == 0 || !link.toTarget.AtBoundary()) return true;
        n = storm_;
        storm_ = 0;
        first = kStormMark | static_cast<std::uint32_t>(stats_.linktestsSent & 0xFFFF);
        stats_.linktestsSent += static_cast<std::uint64_t>(n);
    }
    std::vector<std::uint8_t> frames;
    for (int i = 0; i < n; ++i) {
        const auto f =
            LinktestFrame(kStormMark | ((first + static_cast<std::uint32_t>(i)) & 0xFFFF));
        frames.insert(frames.end(), f.begin(), f.end());
    }
    // Written outside the lock, so requesters never wait behind a blocking send.
    return WriteAll(link.target.get(), frames.data(), frames.size());
}

ProxyStats FaultProxy::Stats() const {
    std::lock_guard lock(mu_);
    return stats_;
}

// Returns false when the link should end: the source closed, recv failed with anything but EAGAIN
// or EINTR, or the write failed.
bool FaultProxy::Forward(Link& link, Direction d) {
    const bool up = d == Direction::kToTarget;
    const int from = up ? link.client.get() : link.target.get();
    const int to = up ? link.target.get() : link.client.get();
    std::uint8_t buf[8192];
    const ssize_t n = ::recv(from, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    std::size_t len = static_cast<std::size_t>(n);
    {
        std::lock_guard lock(mu_);
        const int i = static_cast<int>(d);
        // Only a chunk of exactly one byte qualifies; the match is one-shot and that byte never
        // reaches the other side.
        if (len == 1 && dropChar_[i] == buf[0]) {
            dropChar_[i] = -1;
            ++stats_.dropped;
            return true;
        }
        // A bit flip lands in the middle of the chunk, a drop at its end.
        if (corrupt_[i] > 0) {
            --corrupt_[i];
            ++stats_.corrupted;
            // For a one-byte chunk len / 2 is 0, so that byte is flipped.
            buf[len / 2] ^= 0x10;
        }
        // Example: with 5 bytes owed and a 3-byte chunk, all 3 go, len becomes 0 and 2 stay owed
        // for the next chunk.
        while (drop_[i] > 0 && len > 0) {
            --drop_[i];
            --len;
            ++stats_.dropped;
        }
    }
    // The trackers see the bytes after the faults, as the receiver gets them.
    if (up) {
        link.toTarget.Feed(buf, len, [](const std::uint8_t*) {});
    } else {
        std::uint64_t answered = 0;
        link.toClient.Feed(buf, len, [&](const std::uint8_t* prefix) {
            const std::uint32_t system = std::uint32_t{prefix[kPrefixSystem]} << 24 |
                                         std::uint32_t{prefix[kPrefixSystem + 1]} << 16 |
                                         std::uint32_t{prefix[kPrefixSystem + 2]} << 8 |
                                         prefix[kPrefixSystem + 3];
            // Counts only Linktest.rsp whose system bytes carry kStormMark in the upper half, so
            // the client's own linktests are not counted.
            answered +=
                prefix[kPrefixSType] == kSTypeLinktestRsp && (system & 0xFFFF0000) == kStormMark;
        });
        if (answered > 0) {
            {
                std::lock_guard lock(mu_);
                stats_.linktestsAnswered += answered;
            }
            stormCv_.notify_all();
        }
    }
    if (!WriteAll(to, buf, len)) return false;
    // Client bytes may just have completed a frame, so a pending storm is tried at once.
    return up ? InjectStorm(link) : true;
}

void FaultProxy::Run() {
    for (;;) {
        bool paused = false;
        int wait_ms = -1;
        {
            std::lock_guard lock(mu_);
            if (stop_) return;
            if (cut_) {
                cut_ = false;
                // A cut with no links is not counted.
                if (!links_.empty()) ++stats_.cuts;
                links_.clear();
            }
            const auto now = std::chrono::steady_clock::now();
            if (now < pausedUntil_) {
                paused = true;
                // duration_cast truncates, so 1 ms is added to keep poll from waking before the
                // deadline: 2.4 ms left gives 3 ms.
                wait_ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               pausedUntil_ - now)
                                               .count()) +
                          1;
            }
        }
        std::vector<pollfd> fds{{wake_.get(), POLLIN, 0}, {listen_.get(), POLLIN, 0}};
        // Paused links are not polled and their data waits in kernel buffers; the wake and listen
        // sockets still are, so connections are accepted during a pause.
        if (!paused) {
            for (const Link& l : links_) {
                fds.push_back({l.client.get(), POLLIN, 0});
                fds.push_back({l.target.get(), POLLIN, 0});
            }
        }
        if (::poll(fds.data(), fds.size(), wait_ms) < 0 && errno != EINTR) return;
        // Reading the eventfd resets its counter, so the next poll blocks again.
        if (fds[0].revents != 0) {
            std::uint64_t v;
            (void)!::read(wake_.get(), &v, sizeof v);
        }
        if (fds[1].revents & POLLIN) {
            // connect blocks this thread; if accept, socket or connect fails, both handles are
            // discarded and nothing is counted.
            FdHandle client(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            FdHandle target(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            const sockaddr_in addr = Loopback(target_);
            if (client && target &&
                ::connect(target.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) ==
                    0) {
                NoDelay(client.get());
                NoDelay(target.get());
                Link link;
                link.client = std::move(client);
                link.target = std::move(target);
                links_.push_back(std::move(link));
                std::lock_guard lock(mu_);
                ++stats_.connections;
            }
        }
        if (paused) continue;
        // Only the links that were polled; one accepted just now waits a round.
        std::size_t polled = (fds.size() - 2) / 2;
        // Link i maps to fds[2+2i] and fds[3+2i]; a removal erases the matching entries in both
        // vectors and keeps i, preserving that mapping.
        for (std::size_t i = 0; i < polled;) {
            const pollfd& c = fds[2 + 2 * i];
            const pollfd& t = fds[3 + 2 * i];
            bool alive = true;
            if (c.revents != 0) alive = Forward(links_[i], Direction::kToTarget);
            if (alive && t.revents != 0) alive = Forward(links_[i], Direction::kToClient);
            // Every surviving link gets a storm attempt each round, even without events.
            if (alive) alive = InjectStorm(links_[i]);
            if (alive) {
                ++i;
            } else {
                // Closing one side closes the other: the link as a whole ended.
                links_.erase(links_.begin() + static_cast<std::ptrdiff_t>(i));
                --polled;
                fds.erase(fds.begin() + static_cast<std::ptrdiff_t>(2 + 2 * i),
                          fds.begin() + static_cast<std::ptrdiff_t>(4 + 2 * i));
            }
        }
    }
}

}  // namespace qx::soak
