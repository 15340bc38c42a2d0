#include "bench/support/raw_relay_chain.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <span>

#include "bench/support/loopback.h"

namespace qx::bench {
namespace {

constexpr std::uint8_t kEnq = 0x05;
constexpr std::uint8_t kEot = 0x04;
constexpr std::uint8_t kAck = 0x06;
constexpr std::size_t kHeader = 10;
constexpr std::size_t kBlockData = 244;

using Header = std::array<std::uint8_t, kHeader>;

// A message as the relay holds it between the two wires.
struct Message {
    Header header{};
    std::vector<std::uint8_t> body;
};

bool WriteGather(int fd, std::initializer_list<iovec> parts) {
    std::array<iovec, 3> iov{};
    std::size_t total = 0;
    std::size_t n = 0;
    for (const iovec& p : parts) {
        iov[n++] = p;
        total += p.iov_len;
    }
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = n;
    const ssize_t r = ::sendmsg(fd, &msg, MSG_NOSIGNAL);
    if (r < 0) return false;
    if (static_cast<std::size_t>(r) == total) return true;
    // Rest of a partial write, part by part.
    std::size_t done = static_cast<std::size_t>(r);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t skip = std::min(done, iov[i].iov_len);
        done -= skip;
        if (!WriteFull(fd, static_cast<std::uint8_t*>(iov[i].iov_base) + skip,
                       iov[i].iov_len - skip))
            return false;
    }
    return true;
}

bool ReadHsms(int fd, Message& m) {
    std::uint8_t length[4];
    if (!ReadFull(fd, length, sizeof length)) return false;
    const std::size_t n = (std::size_t{length[0]} << 24) | (std::size_t{length[1]} << 16) |
                          (std::size_t{length[2]} << 8) | length[3];
    if (n < kHeader || !ReadFull(fd, m.header.data(), kHeader)) return false;
    m.body.resize(n - kHeader);
    return m.body.empty() || ReadFull(fd, m.body.data(), m.body.size());
}

bool WriteHsms(int fd, const Header& header, std::span<const std::uint8_t> body) {
    const std::size_t n = kHeader + body.size();
    std::uint8_t length[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                              static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
    return WriteGather(fd, {{length, 4},
                            {const_cast<std::uint8_t*>(header.data()), kHeader},
                            {const_cast<std::uint8_t*>(body.data()), body.size()}});
}

std::uint8_t ReadByte(int fd) {
    std::uint8_t b = 0;
    return ReadFull(fd, &b, 1) ? b : 0;
}

bool WriteByte(int fd, std::uint8_t b) { return WriteFull(fd, &b, 1); }

// HSMS header (session, stream, function, ptype, stype, system) to a SECS-I
// block header (device, stream, function, block word, system) and back: the
// device and system bytes stay, the block word takes the place of the types.
Header Secs1Header(const Header& hsms, std::size_t index, std::size_t count) {
    Header h = hsms;
    const std::size_t number = count <= 1 ? 1 : index + 1;
    h[4] = static_cast<std::uint8_t>((index + 1 >= count ? 0x80 : 0) | ((number >> 8) & 0x7F));
    h[5] = static_cast<std::uint8_t>(number);
    return h;
}

// Sends a message as blocks of up to 244 bytes: ENQ, EOT, block, ACK each.
bool SendSecs1(int fd, const Header& hsms, std::span<const std::uint8_t> body) {
    const std::size_t count = body.empty() ? 1 : (body.size() - 1) / kBlockData + 1;
    std::array<std::uint8_t, 1 + kHeader + kBlockData + 2> block{};
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t offset = i * kBlockData;
        const std::size_t n = std::min(kBlockData, body.size() - std::min(body.size(), offset));
        const Header h = Secs1Header(hsms, i, count);
        block[0] = static_cast<std::uint8_t>(kHeader + n);
        std::memcpy(block.data() + 1, h.data(), kHeader);
        if (n > 0) std::memcpy(block.data() + 1 + kHeader, body.data() + offset, n);
        unsigned sum = 0;
        for (std::size_t k = 1; k <= kHeader + n; ++k) sum += block[k];
        block[1 + kHeader + n] = static_cast<std::uint8_t>(sum >> 8);
        block[2 + kHeader + n] = static_cast<std::uint8_t>(sum);
        if (!WriteByte(fd, kEnq) || ReadByte(fd) != kEot ||
            !WriteFull(fd, block.data(), 3 + kHeader + n) || ReadByte(fd) != kAck)
            return false;
    }
    return true;
}

// Receives a message of one or more blocks; the HSMS header of it in m.
bool ReceiveSecs1(int fd, Message& m) {
    m.body.clear();
    std::array<std::uint8_t, 256 + 2> block{};
    for (;;) {
        if (ReadByte(fd) != kEnq || !WriteByte(fd, kEot) || !ReadFull(fd, block.data(), 1))
            return false;
        const std::size_t length = block[0];
        if (length < kHeader || !ReadFull(fd, block.data() + 1, length + 2)) return false;
        unsigned sum = 0;
        for (std::size_t k = 1; k <= length; ++k) sum += block[k];
        if (static_cast<std::uint16_t>(sum) != ((block[length + 1] << 8) | block[length + 2]))
            return false;
        if (!WriteByte(fd, kAck)) return false;
        m.body.insert(m.body.end(), block.begin() + 1 + kHeader, block.begin() + 1 + length);
        std::memcpy(m.header.data(), block.data() + 1, kHeader);
        if (block[5] & 0x80) break;
    }
    m.header[4] = 0;  // ptype and stype of a data message
    m.header[5] = 0;
    return true;
}

}  // namespace

RawRelayChain::RawRelayChain(std::vector<std::uint8_t> body) : body_(std::move(body)) {
    LoopbackConnection hsms = ConnectLoopback();
    LoopbackConnection secs = ConnectLoopback();
    if (!hsms.ok() || !secs.ok()) return;
    host_ = std::move(hsms.client);
    relayHsms_ = std::move(hsms.server);
    relaySecs_ = std::move(secs.client);
    equipmentFd_ = std::move(secs.server);
    relay_ = std::thread([hsmsFd = relayHsms_.get(), secsFd = relaySecs_.get()] {
        Message m;
        while (ReadHsms(hsmsFd, m) && SendSecs1(secsFd, m.header, m.body) &&
               ReceiveSecs1(secsFd, m) && WriteHsms(hsmsFd, m.header, m.body)) {
        }
        ::shutdown(secsFd, SHUT_RDWR);
    });
    equipment_ = std::thread([fd = equipmentFd_.get()] {
        Message m;
        while (ReceiveSecs1(fd, m)) {
            m.header[2] &= 0x7F;  // the reply: no W-bit, function + 1
            m.header[3] = static_cast<std::uint8_t>(m.header[3] + 1);
            if (!SendSecs1(fd, m.header, m.body)) break;
        }
    });
}

RawRelayChain::~RawRelayChain() {
    if (host_.valid()) ::shutdown(host_.get(), SHUT_RDWR);
    if (relay_.joinable()) relay_.join();
    if (equipment_.joinable()) equipment_.join();
}

double RawRelayChain::RoundTripUs() {
    // S1F1 W (S1F3 W with a body) to device 1 with a new system word.
    ++system_;
    const Header header = {0,
                           1,
                           0x81,
                           static_cast<std::uint8_t>(body_.empty() ? 1 : 3),
                           0,
                           0,
                           static_cast<std::uint8_t>(system_ >> 24),
                           static_cast<std::uint8_t>(system_ >> 16),
                           static_cast<std::uint8_t>(system_ >> 8),
                           static_cast<std::uint8_t>(system_)};
    Message reply;
    reply.body.reserve(body_.size());
    const auto start = std::chrono::steady_clock::now();
    if (!WriteHsms(host_.get(), header, body_) || !ReadHsms(host_.get(), reply)) return -1;
    const auto end = std::chrono::steady_clock::now();
    if (reply.header[3] != header[3] + 1 ||
        !std::equal(header.begin() + 6, header.end(), reply.header.begin() + 6) ||
        reply.body != body_)
        return -1;
    return std::chrono::duration<double, std::micro>(end - start).count();
}

}  // namespace qx::bench
