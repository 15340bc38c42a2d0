/*
 * Moves HSMS frames and SECS-I blocks over blocking sockets. An HSMS frame is read in two steps,
 * first the length and then the header and body, and it is written with one gather write. A SECS-I
 * message is cut into numbered blocks by EncodeBlock and rebuilt by calling ReceiveBlock once per
 * block into the same Message until `last` is set.
 */
#include "bench/support/relay_wire.h"

#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "bench/support/loopback.h"

namespace qx::bench::wire {
namespace {

// Tries one sendmsg of all parts; after a partial write it finishes each part with WriteFull,
// skipping the bytes already sent.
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
    // With parts of 4, 10 and 8 bytes and 6 bytes sent, part 0 is skipped whole, part 1 resumes at
    // its byte 2, and part 2 goes out whole.
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t skip = std::min(done, iov[i].iov_len);
        done -= skip;
        if (!WriteFull(fd, static_cast<std::uint8_t*>(iov[i].iov_base) + skip,
                       iov[i].iov_len - skip))
            return false;
    }
    return true;
}

}  // namespace

bool ReadHsms(int fd, Message& m) {
    std::uint8_t length[4];
    if (!ReadFull(fd, length, sizeof length)) return false;
    const std::size_t n = (std::size_t{length[0]} << 24) | (std::size_t{length[1]} << 16) |
                          (std::size_t{length[2]} << 8) | length[3];
    // A length below 10 cannot hold a header, so it fails before anything more is read.
    if (n < kHeader || !ReadFull(fd, m.header.data(), kHeader)) return false;
    m.body.resize(n - kHeader);
    return m.body.empty() || ReadFull(fd, m.body.data(), m.body.size());
}

bool WriteHsms(int fd, const Header& header, std::span<const std::uint8_t> body) {
    const std::size_t n = kHeader + body.size();
    std::uint8_t length[4] = {static_cast<std::uint8_t>(n >> 24),
                              static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 8),
                              static_cast<std::uint8_t>(n)};
    return WriteGather(fd, {{length, 4},
                            {const_cast<std::uint8_t*>(header.data()), kHeader},
                            {const_cast<std::uint8_t*>(body.data()), body.size()}});
}

std::uint8_t ReadByte(int fd) {
    std::uint8_t b = 0;
    return ReadFull(fd, &b, 1) ? b : 0;
}

bool WriteByte(int fd, std::uint8_t b) {
    return WriteFull(fd, &b, 1);
}

std::size_t BlockCount(std::size_t body) {
    // A body of 244 bytes takes one block, and a body of 245 bytes takes two.
    return body == 0 ? 1 : (body - 1) / kBlockData + 1;
}

std::size_t EncodeBlock(const Header& hsms, std::span<const std::uint8_t> body, std::size_t index,
                        Block& out) {
    const std::size_t count = BlockCount(body.size());
    const std::size_t offset = index * kBlockData;
    // An index past the last block clamps to no data rather than reading beyond the body.
    const std::size_t n = std::min(kBlockData, body.size() - std::min(body.size(), offset));
    Header h = hsms;
    const std::size_t number = count <= 1 ? 1 : index + 1;
    // For a 300-byte body at index 1: count is 2, offset 244, n 56 and number 2, so byte 4 becomes
    // 0x80 (the end bit), byte 5 becomes 2, and 69 bytes are returned.
    h[4] = static_cast<std::uint8_t>((index + 1 >= count ? 0x80 : 0) | ((number >> 8) & 0x7F));
    h[5] = static_cast<std::uint8_t>(number);
    out[0] = static_cast<std::uint8_t>(kHeader + n);
    std::memcpy(out.data() + 1, h.data(), kHeader);
    if (n > 0) std::memcpy(out.data() + 1 + kHeader, body.data() + offset, n);
    unsigned sum = 0;
    // The checksum covers the header and data but not the length byte, and it is stored high byte
    // first.
    for (std::size_t k = 1; k <= kHeader + n; ++k) sum += out[k];
    out[1 + kHeader + n] = static_cast<std::uint8_t>(sum >> 8);
    out[2 + kHeader + n] = static_cast<std::uint8_t>(sum);
    return 3 + kHeader + n;
}

bool ReceiveBlock(int fd, Message& m, bool& last) {
    // Room for a length byte of up to 255, the bytes it counts and the two checksum bytes.
    std::array<std::uint8_t, 256 + 2> block{};
    if (!ReadFull(fd, block.data(), 1)) return false;
    const std::size_t length = block[0];
    if (length < kHeader || !ReadFull(fd, block.data() + 1, length + 2)) return false;
    unsigned sum = 0;
    for (std::size_t k = 1; k <= length; ++k) sum += block[k];
    if (static_cast<std::uint16_t>(sum) != ((block[length + 1] << 8) | block[length + 2]))
        return false;
    // ACK goes out only after the checksum matches; a bad block returns false and gets no answer.
    if (!WriteByte(fd, kAck)) return false;
    // Data are appended, so a reused Message keeps growing until its body is cleared.
    m.body.insert(m.body.end(), block.begin() + 1 + kHeader, block.begin() + 1 + length);
    std::memcpy(m.header.data(), block.data() + 1, kHeader);
    last = (block[5] & 0x80) != 0;
    if (last) {
        m.header[4] = 0;  // ptype and stype of a data message
        m.header[5] = 0;
    }
    return true;
}

}  // namespace qx::bench::wire
