/*
 * Links two loopback connections into a host, relay and equipment chain, and measures one primary
 * and its reply at a time from the host thread. The relay thread forwards each HSMS frame as
 * SECS-I blocks and carries the answer back; the equipment thread echoes with function + 1.
 * Shutdown travels along the chain: the destructor shuts the host socket, and the relay leaves its
 * loop on the failed read and shuts its SECS-I socket, which ends the equipment's receive.
 */
#include "bench/support/raw_relay_chain.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <span>

#include "bench/support/loopback.h"
#include "bench/support/relay_wire.h"

namespace qx::bench {
namespace {

using namespace wire;

// Sends a message as blocks of up to 244 bytes: ENQ, EOT, block, ACK each.
bool SendSecs1(int fd, const Header& hsms, std::span<const std::uint8_t> body) {
    // Each block has its own handshake; anything but EOT after ENQ, or anything but ACK after the
    // block, fails the send.
    Block block{};
    for (std::size_t i = 0, count = BlockCount(body.size()); i < count; ++i) {
        const std::size_t n = EncodeBlock(hsms, body, i, block);
        if (!WriteByte(fd, kEnq) || ReadByte(fd) != kEot || !WriteFull(fd, block.data(), n) ||
            ReadByte(fd) != kAck)
            return false;
    }
    return true;
}

// Receives a message of one or more blocks; the HSMS header of it in m.
bool ReceiveSecs1(int fd, Message& m) {
    // Bytes accumulate across blocks until ReceiveBlock reports the last one.
    m.body.clear();
    for (bool last = false; !last;) {
        if (ReadByte(fd) != kEnq || !WriteByte(fd, kEot) || !ReceiveBlock(fd, m, last))
            return false;
    }
    return true;
}

}  // namespace

RawRelayChain::RawRelayChain(std::vector<std::uint8_t> body) : body_(std::move(body)) {
    LoopbackConnection hsms = ConnectLoopback();
    LoopbackConnection secs = ConnectLoopback();
    // On failure no thread starts, so ok() is false and the destructor joins nothing.
    if (!hsms.ok() || !secs.ok()) return;
    host_ = std::move(hsms.client);
    relayHsms_ = std::move(hsms.server);
    relaySecs_ = std::move(secs.client);
    equipmentFd_ = std::move(secs.server);
    // The threads capture descriptors, not this; the handles are destroyed only after the
    // destructor body has joined both threads.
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
    // The reply must carry function + 1, the same system bytes 6 to 9 and the same body; a system_
    // of 1 is sent as bytes 0, 0, 0, 1.
    if (reply.header[3] != header[3] + 1 ||
        !std::equal(header.begin() + 6, header.end(), reply.header.begin() + 6) ||
        reply.body != body_)
        return -1;
    return std::chrono::duration<double, std::micro>(end - start).count();
}

}  // namespace qx::bench
