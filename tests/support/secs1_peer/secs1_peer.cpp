/*
 * Plays one side of the SECS-I handshake over a borrowed descriptor. Send and Expect are the basic
 * steps, and SendRaw adds faults to prepared bytes. ReadBlock reads a block by its length byte,
 * while AcceptBlock and SendBlockHandshake wrap one block in ENQ, EOT and ACK. ReceiveMessage and
 * SendMessage repeat those per block. A failure stores a text in error_ that stays until the next
 * failure replaces it; success never clears it.
 */
#include "tests/support/secs1_peer/secs1_peer.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <thread>

#include "tests/support/secs1_peer/fd_io.h"
#include "util/serial/fd_wait.h"

namespace qx::test {

namespace {
// Formats a byte for the error texts, e.g. kEnq as "0x05".
std::string Hex(std::byte b) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", std::to_integer<unsigned>(b));
    return text;
}
}  // namespace

bool Secs1Peer::Send(std::span<const std::byte> bytes) {
    if (WriteAll(fd_, bytes)) return true;
    error_ = "write failed";
    return false;
}

bool Secs1Peer::SendBlock(const BlockHeader& header, std::span<const std::byte> data,
                          const BlockFault& fault) {
    return SendRaw(EncodeBlock(header, data, fault.bad_checksum), fault);
}

bool Secs1Peer::SendRaw(std::span<const std::byte> wire, const BlockFault& fault) {
    // Truncation applies only when shorter than the block, so a truncate_to at or above the size
    // sends all of it.
    if (fault.truncate_to > 0 && fault.truncate_to < wire.size()) {
        wire = wire.first(fault.truncate_to);
    }
    // The pause happens only when pause_after falls inside the bytes still to send, which may
    // already be truncated; otherwise everything goes out at once with no pause.
    if (fault.pause.count() > 0 && fault.pause_after < wire.size()) {
        if (!Send(wire.first(fault.pause_after))) return false;
        // The pause is the behaviour under test: a gap on the line inside a block.
        std::this_thread::sleep_for(fault.pause);
        wire = wire.subspan(fault.pause_after);
    }
    return Send(wire);
}

std::optional<std::byte> Secs1Peer::ReadByte(milliseconds timeout) {
    const auto got = ReadFor(fd_, 1, timeout);
    if (got.empty()) return std::nullopt;
    return got[0];
}

bool Secs1Peer::Expect(std::byte expected, milliseconds timeout) {
    const auto got = ReadByte(timeout);
    if (!got) {
        error_ = "expected " + Hex(expected) + ", got nothing";
        return false;
    }
    if (*got != expected) {
        error_ = "expected " + Hex(expected) + ", got " + Hex(*got);
        return false;
    }
    return true;
}

bool Secs1Peer::ExpectSilence(milliseconds quiet) {
    // Any single byte ends the silence, and that byte is used up.
    const auto got = ReadFor(fd_, 1, quiet);
    if (got.empty()) return true;
    error_ = "expected silence, got " + Hex(got[0]);
    return false;
}

std::optional<DecodedBlock> Secs1Peer::ReadBlock(milliseconds timeout, milliseconds gap) {
    const auto length = ReadByte(timeout);
    if (!length) {
        error_ = "no length byte";
        return std::nullopt;
    }
    std::vector<std::byte> wire{*length};
    // The length byte counts header and data, so the 2 checksum bytes come on top; the loop stops
    // when the length byte plus `rest` bytes are in.
    const std::size_t rest = std::to_integer<std::size_t>(*length) + 2;
    while (wire.size() < rest + 1) {
        // Each later byte gets its own `gap` wait, so a stall ends reading early and DecodeBlock
        // then rejects the short wire.
        const auto b = ReadByte(gap);
        if (!b) break;
        wire.push_back(*b);
    }
    auto block = DecodeBlock(wire);
    if (!block) error_ = "malformed block of " + std::to_string(wire.size()) + " bytes";
    return block;
}

std::optional<DecodedBlock> Secs1Peer::AcceptBlock(milliseconds timeout) {
    // As receiver: waits for the sender's ENQ and answers EOT before the block comes.
    if (!ExpectEnq(timeout) || !SendEot()) return std::nullopt;
    auto block = ReadBlock(timeout);
    if (!block) return std::nullopt;
    if (!block->checksum_ok) {
        error_ = "bad checksum";
        // The NAK's own result is ignored, since the call fails either way.
        SendNak();
        return std::nullopt;
    }
    if (!SendAck()) return std::nullopt;
    return block;
}

std::optional<ReceivedMessage> Secs1Peer::ReceiveMessage(milliseconds timeout) {
    ReceivedMessage message;
    for (;;) {
        auto block = AcceptBlock(timeout);
        if (!block) return std::nullopt;
        // The header comes from the first block, and the block word is updated by each block, so
        // the result ends with the last block's word.
        if (message.blocks == 0) message.header = block->header;
        message.header.block_word = block->header.block_word;
        message.body.insert(message.body.end(), block->data.begin(), block->data.end());
        ++message.blocks;
        // Blocks are joined in the order they arrive; block numbers and later headers are not
        // checked, and the loop runs until a block has the E-bit.
        if (block->header.e_bit()) return message;
    }
}

bool Secs1Peer::SendBlockHandshake(std::span<const std::byte> wire, milliseconds timeout) {
    // Stops at the first step that fails, and that step has already set error_.
    return SendEnq() && ExpectEot(timeout) && SendRaw(wire) && ExpectAck(timeout);
}

bool Secs1Peer::SendMessage(const BlockHeader& header, std::span<const std::byte> body,
                            milliseconds timeout, bool single_number_one) {
    // Stops at the first block whose handshake fails; earlier blocks have already gone out.
    for (const auto& block : EncodeMessage(header, body, single_number_one)) {
        if (!SendBlockHandshake(block, timeout)) return false;
    }
    return true;
}

}  // namespace qx::test
