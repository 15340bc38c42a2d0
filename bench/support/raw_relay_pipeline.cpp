/*
 * Runs the relay chain with several primaries outstanding. The host writes up to a window of
 * frames; the reader thread queues them under mu_ and signals the eventfd wake_; the line thread
 * sends queued primaries as SECS-I blocks and writes finished replies to the host; the equipment
 * thread turns each primary into a reply and sends it back. When both ends bid for the line with
 * ENQ at once, the relay side gives way and the equipment waits for EOT. Replies are matched by
 * system bytes, so their order does not matter.
 */
#include "bench/support/raw_relay_pipeline.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "bench/support/loopback.h"

namespace qx::bench {
namespace {

using namespace wire;

// Sends one block of a message. `yields`: when the other end bids at the same
// time, take its block first (the host side); otherwise ignore its bid and
// wait for the EOT (the equipment side). Taken blocks go to `took`.
template <typename Took>
bool SendBlock(int fd, const Block& block, std::size_t n, bool yields, Message& in, Took took) {
    if (!WriteByte(fd, kEnq)) return false;
    // Repeats until EOT arrives; any byte other than EOT or ENQ fails the send, as does a missing
    // ACK after the block.
    for (;;) {
        const std::uint8_t b = ReadByte(fd);
        if (b == kEot) return WriteFull(fd, block.data(), n) && ReadByte(fd) == kAck;
        if (b != kEnq) return false;
        if (!yields) continue;  // the other end gives way and answers with EOT
        bool last = false;
        if (!WriteByte(fd, kEot) || !ReceiveBlock(fd, in, last)) return false;
        // took runs only after the last block of the other message; a false result from it fails
        // the send.
        if (last && !took(in)) return false;
        if (!WriteByte(fd, kEnq)) return false;  // bid again
    }
}

// Bytes 0, 0, 1, 2 give 258.
std::uint32_t SystemOf(const Header& h) {
    return (std::uint32_t{h[6]} << 24) | (std::uint32_t{h[7]} << 16) | (std::uint32_t{h[8]} << 8) |
           h[9];
}

}  // namespace

RawRelayPipeline::RawRelayPipeline() {
    LoopbackConnection hsms = ConnectLoopback();
    LoopbackConnection secs = ConnectLoopback();
    wake_.reset(::eventfd(0, EFD_CLOEXEC));
    if (!hsms.ok() || !secs.ok() || !wake_.valid()) return;
    host_ = std::move(hsms.client);
    relayHsms_ = std::move(hsms.server);
    relaySecs_ = std::move(secs.client);
    equipmentFd_ = std::move(secs.server);
    // The relay's HSMS side takes primaries whenever they come.
    relayReader_ = std::thread([this] {
        // Each primary is queued under mu_ and adds one to the eventfd. When ReadHsms fails, stop_
        // is set and the line thread is woken out of its poll.
        for (Message m; ReadHsms(relayHsms_.get(), m);) {
            std::lock_guard lock(mu_);
            primaries_.push_back(std::move(m));
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t w = ::write(wake_.get(), &one, sizeof one);
        }
        std::lock_guard lock(mu_);
        stop_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t w = ::write(wake_.get(), &one, sizeof one);
    });
    relayLine_ = std::thread([this] { RelayLine(); });
    // The equipment answers each primary with function + 1 and the same body,
    // bidding for the line as soon as a reply is ready.
    equipment_ = std::thread([fd = equipmentFd_.get()] {
        std::deque<Message> replies;
        Message in;
        // Turns a completed primary into its reply in place and queues it; m is reset because its
        // contents were moved out and the next blocks accumulate into it.
        auto took = [&](Message& m) {
            m.header[2] &= 0x7F;
            m.header[3] = static_cast<std::uint8_t>(m.header[3] + 1);
            replies.push_back(std::move(m));
            m = Message{};
            return true;
        };
        Block block{};
        for (;;) {
            if (!replies.empty()) {
                const Message& r = replies.front();
                bool ok = true;
                for (std::size_t i = 0, count = BlockCount(r.body.size()); ok && i < count; ++i) {
                    const std::size_t n = EncodeBlock(r.header, r.body, i, block);
                    ok = SendBlock(fd, block, n, false, in, took);
                }
                if (!ok) break;
                replies.pop_front();
                continue;
            }
            bool last = false;
            if (ReadByte(fd) != kEnq || !WriteByte(fd, kEot) || !ReceiveBlock(fd, in, last)) break;
            if (last) took(in);
        }
        ::shutdown(fd, SHUT_RDWR);
    });
}

// The relay's SECS-I side: sends the primaries waiting, takes the replies
// (also while bidding) and writes each to the host as an HSMS frame.
void RawRelayPipeline::RelayLine() {
    const int fd = relaySecs_.get();
    Message in;
    auto took = [&](Message& m) {
        const bool ok = WriteHsms(relayHsms_.get(), m.header, m.body);
        m = Message{};
        return ok;
    };
    Block block{};
    for (;;) {
        Message out;
        bool have = false;
        {
            std::lock_guard lock(mu_);
            // stop_ is checked first, so primaries still queued when the reader stopped are not
            // sent.
            if (stop_) break;
            if (!primaries_.empty()) {
                out = std::move(primaries_.front());
                primaries_.pop_front();
                have = true;
            }
        }
        if (have) {
            bool ok = true;
            for (std::size_t i = 0, count = BlockCount(out.body.size()); ok && i < count; ++i) {
                const std::size_t n = EncodeBlock(out.header, out.body, i, block);
                // The relay yields, so replies arriving while it bids reach the host before its
                // own block goes out.
                ok = SendBlock(fd, block, n, true, in, took);
            }
            if (!ok) break;
            continue;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        // With nothing queued, poll waits without a timeout for the equipment's ENQ or a signal on
        // wake_.
        if (::poll(fds, 2, -1) < 0) break;
        if ((fds[1].revents & POLLIN) != 0) {
            std::uint64_t n = 0;
            // Reading the eventfd resets its counter, so several signals give one wakeup; the
            // queue is rechecked at the top of the loop.
            [[maybe_unused]] const ssize_t r = ::read(wake_.get(), &n, sizeof n);
        }
        // POLLHUP and POLLERR are included so a closed socket leads to a failing read that ends
        // the loop.
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            bool last = false;
            if (ReadByte(fd) != kEnq || !WriteByte(fd, kEot) || !ReceiveBlock(fd, in, last)) break;
            if (last && !took(in)) break;
        }
    }
    ::shutdown(fd, SHUT_RDWR);
    ::shutdown(relayHsms_.get(), SHUT_RDWR);  // a host waiting for a reply gives up
}

RawRelayPipeline::~RawRelayPipeline() {
    // Once the reader's ReadHsms fails after this shutdown, it sets stop_, which ends RelayLine;
    // the later SECS-I shutdown ends the equipment's reads before its join.
    if (host_.valid()) ::shutdown(host_.get(), SHUT_RDWR);
    if (relayReader_.joinable()) relayReader_.join();
    if (relayLine_.joinable()) relayLine_.join();
    if (relaySecs_.valid()) ::shutdown(relaySecs_.get(), SHUT_RDWR);
    if (equipment_.joinable()) equipment_.join();
}

RawRelayPipeline::Result RawRelayPipeline::Run(std::size_t count, std::size_t window) {
    struct Pending {
        std::uint32_t system;
        std::uint32_t seq;
    };
    std::deque<Pending> pending;
    Result result;
    std::uint32_t seq = 0;
    Message reply;
    const auto start = std::chrono::steady_clock::now();
    while (result.done + result.mismatched < count) {
        // A window of 0 is treated as 1. With count 5 and window 2, seq 0 and 1 go out first, then
        // one more per reply.
        while (seq < count && pending.size() < std::max<std::size_t>(window, 1)) {
            // S1F3 W to device 1: one binary item of 6 bytes, two zero bytes
            // and the sequence number.
            ++system_;
            const Header header = {0,
                                   1,
                                   0x81,
                                   3,
                                   0,
                                   0,
                                   static_cast<std::uint8_t>(system_ >> 24),
                                   static_cast<std::uint8_t>(system_ >> 16),
                                   static_cast<std::uint8_t>(system_ >> 8),
                                   static_cast<std::uint8_t>(system_)};
            const std::uint8_t body[8] = {0x21,
                                          6,
                                          0,
                                          0,
                                          static_cast<std::uint8_t>(seq >> 24),
                                          static_cast<std::uint8_t>(seq >> 16),
                                          static_cast<std::uint8_t>(seq >> 8),
                                          static_cast<std::uint8_t>(seq)};
            if (!WriteHsms(host_.get(), header, body)) break;
            pending.push_back({system_, seq++});
        }
        // Stops early when nothing is outstanding, as after a failed write, or when the read
        // fails; done plus mismatched then stays below count.
        if (pending.empty() || !ReadHsms(host_.get(), reply)) break;
        const std::uint32_t system = SystemOf(reply.header);
        auto it = std::find_if(pending.begin(), pending.end(),
                               [&](const Pending& p) { return p.system == system; });
        const std::uint32_t echoed = reply.body.size() == 8
                                         ? (std::uint32_t{reply.body[4]} << 24) |
                                               (std::uint32_t{reply.body[5]} << 16) |
                                               (std::uint32_t{reply.body[6]} << 8) | reply.body[7]
                                         : ~0u;
        // A reply is done only with a known system value, the echoed sequence and function 4, the
        // reply to 3; a body that is not 8 bytes gives ~0u. Otherwise it counts as mismatched and
        // any pending entry for it is dropped.
        if (it == pending.end() || it->seq != echoed || reply.header[3] != 4) {
            ++result.mismatched;
            if (it != pending.end()) pending.erase(it);
            continue;
        }
        pending.erase(it);
        ++result.done;
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

}  // namespace qx::bench
