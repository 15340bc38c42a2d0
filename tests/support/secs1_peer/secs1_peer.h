// A scripted SECS-I far end for protocol tests. It speaks raw bytes on a
// descriptor (a pseudo-terminal master or a socket) and does exactly what the test
// tells it, including the wrong things: withheld answers, bad checksums, repeated
// blocks, pauses inside a block. Every wait has a deadline.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tests/support/secs1_peer/secs1_block.h"

namespace qx::test {

using std::chrono::milliseconds;

// How a block is to be sent wrongly.
struct BlockFault {
    bool bad_checksum = false;
    std::size_t pause_after = 0;  // with pause > 0: bytes sent before the pause
    milliseconds pause{0};
    std::size_t truncate_to = 0;  // > 0: send only this many bytes of the block
};

struct ReceivedMessage {
    BlockHeader header;  // first block's header with the last block word
    std::vector<std::byte> body;
    int blocks = 0;
};

class Secs1Peer {
  public:
    // `fd` is borrowed and must outlive the peer.
    explicit Secs1Peer(int fd) noexcept : fd_(fd) {}

    bool Send(std::span<const std::byte> bytes);
    bool SendByte(std::byte b) { return Send(std::span(&b, 1)); }
    bool SendEnq() { return SendByte(kEnq); }
    bool SendEot() { return SendByte(kEot); }
    bool SendAck() { return SendByte(kAck); }
    bool SendNak() { return SendByte(kNak); }

    // Sends one block with `header` (block word as given) and `data`.
    bool SendBlock(const BlockHeader& header, std::span<const std::byte> data,
                   const BlockFault& fault = {});
    // Sends prepared block bytes, optionally pausing inside them.
    bool SendRaw(std::span<const std::byte> wire, const BlockFault& fault = {});

    std::optional<std::byte> ReadByte(milliseconds timeout);
    // True when the next byte is `expected`; otherwise false with last_error() set.
    bool Expect(std::byte expected, milliseconds timeout);
    bool ExpectEnq(milliseconds timeout) { return Expect(kEnq, timeout); }
    bool ExpectEot(milliseconds timeout) { return Expect(kEot, timeout); }
    bool ExpectAck(milliseconds timeout) { return Expect(kAck, timeout); }
    bool ExpectNak(milliseconds timeout) { return Expect(kNak, timeout); }
    // True when nothing arrives for `quiet`.
    bool ExpectSilence(milliseconds quiet);

    // Reads one block: length byte within `timeout`, then the rest with `gap` per
    // byte. The result says whether the checksum matched.
    std::optional<DecodedBlock> ReadBlock(milliseconds timeout,
                                          milliseconds gap = milliseconds(1000));

    // Receiving side of one block: ENQ, EOT, block, ACK (NAK on a bad checksum,
    // which also gives nothing).
    std::optional<DecodedBlock> AcceptBlock(milliseconds timeout);
    // AcceptBlock until a block with the E-bit.
    std::optional<ReceivedMessage> ReceiveMessage(milliseconds timeout);

    // Sending side of one block: ENQ, wait EOT, block, wait ACK.
    bool SendBlockHandshake(std::span<const std::byte> wire, milliseconds timeout);
    // Sends a whole message block by block with the handshake.
    bool SendMessage(const BlockHeader& header, std::span<const std::byte> body,
                     milliseconds timeout, bool single_number_one = false);

    [[nodiscard]] const std::string& last_error() const noexcept { return error_; }

  private:
    int fd_;
    std::string error_;
};

}  // namespace qx::test
